#pragma once
// One technician's shell on this computer: a pseudo-terminal that belongs to the session that opened
// it (its owner) and that other technicians' sessions may watch (its guests). Its output goes to the
// owner's receiver and to every guest as "term-out" messages of at most 12,000 bytes, its end as
// "term-exit".
//
// The receivers are called on the shell's reader thread; fields other than the guests and the
// receivers are the main thread's.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

namespace process {
class Pty;
}

class HostTerminal : public std::enable_shared_from_this<HostTerminal> {
public:
    using Receiver = std::function<void(Json message)>;
    struct Guest {
        std::string name;
        Receiver send;
        int columns = 0, rows = 0;
    };
    static constexpr std::size_t kPieceSize = 12'000;

    // A terminal without a shell yet (tests drive its messages through deliver()).
    static std::shared_ptr<HostTerminal> make(std::string ownerID, std::string ownerName, int number);
    // A terminal running the user's login shell ($SHELL, else /bin/sh) in the home folder. When no
    // pseudo-terminal can be had, the owner is told so and gets "term-exit" with -1.
    static std::shared_ptr<HostTerminal> open(std::string ownerID, std::string ownerName, int number, int columns, int rows,
                                              Receiver owner);
    ~HostTerminal();

    const std::string key;  // eight lower-case hex digits, the same for every session
    std::string ownerID, ownerName;
    const int number;
    int ownColumns = 100, ownRows = 30;

    void setReceiver(Receiver receiver);
    void addGuest(const std::string& sessionID, Guest guest);
    bool removeGuest(const std::string& sessionID);
    bool hasGuest(const std::string& sessionID) const;
    // False when the session is no guest.
    bool setGuestSize(const std::string& sessionID, int columns, int rows);
    // The shell's process (0: none); its working folder is where the technician is.
    int shellPID() const;
    // The names of the people in the shell besides the session: the other guests sorted, after the
    // owner's name when the session is not the owner.
    std::vector<std::string> people(const std::string& sessionID) const;
    // The next output begins with ESC c, so that a new technician's screen starts clean.
    void resetOnNextOutput();
    void write(std::string_view bytes);
    // The smallest size among the owner and the guests.
    void updateSize();
    // Ends the shell: every guest gets "term-exit" -1, the guests are cleared, the terminal hangs up.
    void close();

    // Hands the shell's output or a message on to the owner and the guests (the reader's path).
    void deliverOutput(std::string bytes);
    void deliver(const Json& message);

private:
    HostTerminal(std::string ownerID, std::string ownerName, int number);

    mutable std::mutex sendLock_;
    Receiver owner_;
    std::map<std::string, Guest> guests_;
    bool reset_ = false, closed_ = false;
    std::shared_ptr<process::Pty> pty_;
};

}  // namespace kn
