#pragma once
// Copies of the application in several login sessions of this computer answer each other: "give me
// your ID and a pass for this technician; here are your user's name and password".
//
// Every copy listens on its user's socket "<uid>.sock" in the machine-wide sessions folder; one JSON
// request and one JSON answer, each one line, travel per connection. The sessions folder and its
// parent are made by root (the installer, or a copy running as root); a copy refuses folders that
// belong to another user. A password is sent only to a socket whose file and whose connected process
// both belong to the asked user, and the asked name must name exactly one local account.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/localsocket/local_socket.h"
#include "platform/pam/accounts.h"

namespace kn {

class UserSessions {
public:
    struct Answer {
        enum class Kind { granted, notRunning, failed, own };
        Kind kind = Kind::failed;
        // granted
        std::string id, pass, user;
        bool onConsole = false;
        // notRunning: what is known about that user
        bool agent = false, session = false, app = false;
        // failed
        std::string reason;
    };

    // (technician, company, this process's user name) -> this computer's ID and a new pass, or none.
    using PassProvider = std::function<std::optional<std::pair<std::string, std::string>>(
        const std::string&, const std::string&, const std::string&)>;

    struct Environment {
        std::filesystem::path folder;                // the sessions folder
        pam::Accounts* accounts = nullptr;
        UserDefaults* defaults = nullptr;            // its managed "allowUnattendedAccess"
        std::function<bool()> sessionOnConsole;
        std::filesystem::path everyUserAgentFile;    // starts the application in every login session
        uid_t uid = 0;                               // this process's user
        std::function<dispatch::TimePoint()> now;    // for the failure window
        std::chrono::milliseconds requestWait{5000};  // for the request line, and for the pass
        std::chrono::milliseconds answerWait{15000};  // for the other copy's answer

        // This computer: runtimeDir()/"sessions", the system's accounts, the standard defaults.
        static Environment thisComputer();
    };

    static constexpr dispatch::Duration kCheckInterval = std::chrono::seconds(10);
    static constexpr dispatch::Duration kFailureWindow = std::chrono::seconds(300);
    static constexpr std::size_t kFailureLimit = 5;

    explicit UserSessions(Environment environment);
    ~UserSessions();

    // The process's instance on this computer's environment.
    static UserSessions& shared();

    // Filled by the host controller on the main thread; called on the main thread.
    PassProvider passProvider;

    // Starts listening (once). Main thread.
    void start();
    // Asks the copy of the named user; the completion runs on the main queue.
    void ask(std::string user, std::string password, std::string technician, std::string company,
             std::function<void(Answer)> completion);

    // For tests: runs the socket-file check now and waits for it.
    void checkListenerNow();
    bool isListening() const;
    std::filesystem::path socketPath() const;

private:
    struct PassBox;
    void openListener();
    void checkListener();
    void serve(localsocket::Connection connection);
    Answer askPeer(const std::string& user, const std::string& password, const std::string& technician,
                   const std::string& company);
    Answer userState(std::optional<uid_t> uid) const;
    std::optional<pam::Account> resolve(const std::string& name, bool* ambiguous = nullptr) const;
    bool isThisUser(const std::string& name) const;
    std::string ownName() const;
    bool folderUsable(const std::filesystem::path& folder, mode_t mode);

    Environment env_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::atomic<bool> listening_{false};
    std::unique_ptr<localsocket::Listener> listener_;  // on the queue
    dispatch::RepeatingTimer checkTimer_;
    std::map<uid_t, std::deque<dispatch::TimePoint>> failures_;  // per asking user, on the queue
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The text with its control characters removed, for log lines that carry names from outside.
std::string withoutControlCharacters(std::string_view text);

}  // namespace kn
