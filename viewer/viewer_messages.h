#pragma once
// The handlers of the host's in-session messages that the controller's dispatch table hands on
// (ChannelMessageHandlers): the remote computer's facts, pointer, displays and picture state, the
// privacy curtain and the remote permissions, password prompts and the colour samples. One object per
// session (it keeps no state of its own beyond the owners it was given; what it learns goes into the
// controller's published fields). Main queue.
//
// Every value read from the host is checked: a field of the wrong kind counts as missing (its default),
// a value that cannot be used (a picture that is not one, a list that is no list) is refused with one
// log line naming the type and key, never the content, and changes nothing. Sizes are capped before
// anything is decoded or kept. The code is split by role: viewer_messages.cpp (the door and the field
// readers), viewer_messages_remote.cpp (screen and remote state).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "viewer/viewer_services.h"

namespace kn {

class ViewerMessages final : public ChannelMessageHandlers {
public:
    // The owners of other parts of the program these handlers reach; a missing one is a feature left out.
    struct Parts {
        // Keeps the remote desktop picture (JPEG bytes) for the computer.
        std::function<void(const std::string& jpeg, const std::string& remoteID)> saveWallpaper;
        // After the remote computer's facts changed: the tip about the Windows keys.
        std::function<void(ViewerController&)> showWindowsKeysTip;
        // The host's login-window result and user-session report.
        std::function<void(ViewerController&, bool on, const std::optional<std::string>& error)> loginWindowResult;
        std::function<void(ViewerController&, const Json&)> userSessionReport;
        // The colour test's answers ("color-test", "color-measure").
        std::function<void(ViewerController&, const std::string& type, const Json&)> colorTest;
        // The Manage window's model.
        std::function<void(ViewerController&, const Json&)> manage;
        // The session's tunnels: the host refused one (conn, host, port, scope, reason) or connected one.
        std::function<void(ViewerController&, const std::string& conn, const std::string& host, std::int64_t port,
                           const std::string& scope, const std::optional<std::string>& reason)>
            tunnelRefused;
        std::function<void(ViewerController&, const std::optional<std::string>& conn, const std::optional<std::string>& address)>
            tunnelConnected;
        // Adds a text once to the note of this session's log entry (nothing without an entry).
        std::function<void(ViewerController&, const std::string&)> sessionNote;
        // The remote updates ("updates", "updates-progress", "updates-installed"), each with the whole message.
        std::function<void(ViewerController&, const std::string& type, const Json&)> updates;
        // The diagnostics report: sent under the reference, or failed with the text.
        std::function<void(ViewerController&, const std::optional<std::string>& ref, const std::string& failure,
                           const std::string& computer)>
            diagnosticsSent;
        // The call operations of the controller's call half; a missing one is left out.
        std::function<void(ViewerController&)> callStarted;
        std::function<void(ViewerController&)> sendCameraWish;
        std::function<void(ViewerController&, const Json&)> remoteShareChanged;
        std::function<void(ViewerController&, const Json&)> callViewReport;
        // Sends the technician's running share again (kind and shown title); false when nothing is shared.
        std::function<bool(ViewerController&)> resendShare;
        // The customer's microphone came on or went off.
        std::function<void(ViewerController&, bool on)> customerMicChanged;
    };

    ViewerMessages() = default;
    explicit ViewerMessages(Parts parts) : parts_(std::move(parts)) {}
    void handle(ViewerController& viewer, const std::string& type, const Json& message) override;

    // Limits of what is taken from the host.
    static constexpr std::size_t kMaxCursorBytes = 1 << 20;
    static constexpr std::uint32_t kMaxCursorSide = 512;
    static constexpr std::size_t kMaxWallpaperBytes = 16 << 20;
    static constexpr std::size_t kMaxSections = 200;
    static constexpr std::size_t kMaxRows = 500;
    static constexpr std::size_t kMaxWarnings = 100;
    static constexpr std::size_t kMaxText = 4096;
    static constexpr std::size_t kMaxSampleColors = 4096;

    // 19.106's handlers; false when the type is not one of them.
    bool remoteState(ViewerController& viewer, const std::string& type, const Json& message);
    // 19.104's handlers (terminals, files, clipboard, scripts, tunnels, printing, updates); false when the
    // type is not one of them.
    bool toolAnswers(ViewerController& viewer, const std::string& type, const Json& message);
    static constexpr std::size_t kMaxTerminals = 64;
    static constexpr std::size_t kMaxTerminalBytes = 4 << 20;
    static constexpr std::size_t kMaxListItems = 4096;
    static constexpr std::size_t kMaxIconBytes = 256 << 10;
    // The talk's handlers (chat, group-call control, call state, the customer's microphone, the voice on
    // the host and its reception report); false when the type is not one of them.
    bool talk(ViewerController& viewer, const std::string& type, const Json& message);
    static constexpr std::size_t kMaxPeople = 1000;
    static constexpr std::uint32_t kMaxIconSide = 1024;

private:
    void callPermissions(ViewerController& viewer, const Json& message);
    void customerMic(ViewerController& viewer, const Json& message);
    Parts parts_;
};

// The tab a section of the system details is filed under when the host names none.
std::string infoSectionTab(std::string_view title);
// A tab's shown title: the tab key itself (the texts are not translated on this system).
std::string systemDetailsTabTitle(std::string_view tab);
// The title of a terminal window: the first terminal of a computer carries no number.
std::string terminalWindowTitle(std::string_view name, std::int64_t number);
// Whether the view follows the remote pointer onto display `pointer`: never while all displays show
// ("0") or that one shows already; at once unless the technician chose a display by hand, and then only
// when the pointer was last seen on another display.
bool shouldFollowPointer(const std::string& shown, const std::string& pointer, bool chosenByHand,
                         const std::optional<std::string>& pointerDisplay);

namespace hostmsg {
// Field readers for host messages: a missing field or one of the wrong kind gives the default.
bool flag(const Json& message, const char* key, bool fallback);
// A text field of at most `max` bytes; none when missing, of another kind or longer.
std::optional<std::string> text(const Json& message, const char* key, std::size_t max = ViewerMessages::kMaxText);
// One log line for a refused message: its type and the key at fault, never the content.
void refuse(std::string_view type, std::string_view key);
// Decodes Base64 text whose decoded size stays within `maxBytes`; none when longer or malformed.
std::optional<std::string> base64(const Json& message, const char* key, std::size_t maxBytes);
void published(ViewerController& viewer, const char* property);
// The pixel size of PNG bytes from their header, before anything is decoded; none for bytes that are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::string& bytes);
// The list under `key`: none when missing (an empty list), a refusal when it is no list or too long.
struct ListRead {
    const Json* list = nullptr;  // null: missing
    bool refused = false;
};
ListRead list(const Json& message, const char* key, std::size_t max = ViewerMessages::kMaxListItems);
}  // namespace hostmsg

}  // namespace kn
