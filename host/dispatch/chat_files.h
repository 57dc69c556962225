#pragma once
// Files a technician sends into the chat of a call: announced ("chat-file"), sent in base64 pieces
// ("chat-chunk") and ended ("chat-file-end"). Each file is written to a temporary file and, when it is
// complete, moved into the user's Downloads folder under "Kestrelon Chat"; the same messages are passed
// on to the other people in the call. Main queue only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

// The files being received, by id, with the session that sends each.
class ChatFileIntake {
public:
    static constexpr std::int64_t kMaxFileSize = std::int64_t(4) << 30;
    static constexpr std::size_t kMaxOpenFiles = 16;
    static constexpr std::size_t kMaxPieceBase64 = 4u << 20;
    static constexpr auto kStaleAfter = std::chrono::seconds(60);

    // Finished files go to `folder` (made when needed); partial ones are written beside them, hidden.
    explicit ChatFileIntake(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~ChatFileIntake();
    ChatFileIntake(const ChatFileIntake&) = delete;
    ChatFileIntake& operator=(const ChatFileIntake&) = delete;

    // Refuses a size below 0 or above the cap, an id already open, and more open files than the cap.
    bool begin(const std::string& id, const std::string& name, std::int64_t size, const std::string& sessionID);
    // The progress (0 to 1) after the piece; none when no such file is open, the piece is no base64 or
    // too large, or the file grew past its size (it is dropped then).
    std::optional<double> piece(const std::string& id, const std::string& base64);
    bool isFrom(const std::string& id, const std::string& sessionID) const;
    // The saved file; none when it was incomplete or could not be kept (it is dropped).
    std::optional<std::filesystem::path> finish(const std::string& id);
    // The ids of files that got nothing for more than 60 seconds, dropped now.
    std::vector<std::string> dropStale();
    // Every file still being received, closed and deleted (the last call ended).
    void reset() {
        while (!files_.empty()) drop(files_.begin());
    }

    // The name a sent file is kept under: its last path part without control characters, not hidden.
    static std::string safeName(const std::string& name);

private:
    struct Incoming {
        std::string name, sessionID;
        std::int64_t size = 0, written = 0;
        std::filesystem::path part;
        int fd = -1;
        dispatch::TimePoint last;
    };
    void drop(std::map<std::string, Incoming>::iterator it);

    std::filesystem::path folder_;
    std::map<std::string, Incoming> files_;
};

class ChatFileMessages {
public:
    struct Parts {
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        std::shared_ptr<ChatFileIntake> intake;
        // The customer's chat: whether it holds a message of that id, a received file added, its state.
        std::function<bool(const std::string& id)> hasMessage;
        std::function<void(const std::string& id, const std::string& name, std::int64_t size, const std::string& sender,
                           const std::string& role)>
            addIncomingFile;
        std::function<void(const std::string& id, const std::optional<std::filesystem::path>& saved, bool failed,
                           double progress)>
            updateFile;
    };

    explicit ChatFileMessages(Parts parts) : parts_(std::move(parts)) {}

    void receive(const std::string& type, const Json& message, const std::shared_ptr<ControlledSession>& session);
    void install(ControlDispatcher& dispatcher);
    // The files being received (none without an intake).
    ChatFileIntake* intake() const { return parts_.intake.get(); }

private:
    void relay(const Json& message, const ControlledSession& from);
    Parts parts_;
};

}  // namespace kn
