#pragma once
// The private network as the toolbar shows it: the section at the end of the Tools menu and the
// private network panel of the session's tool windows. Both are rebuilt from the viewer's published
// "vpnState", "vpnAsking" and remote facts; neither keeps state of its own.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "viewer/toolbar/toolbar_menu.h"

namespace kn {

class ViewerController;

// The panel's content for one state of the private network.
struct VPNPanel {
    enum class Status { on, starting, off };  // green dot, spinner, grey dot
    struct Row {
        enum class Kind { text, link, caption, error };
        Kind kind = Kind::text;
        std::string text;
        std::string copy;  // link: what a click copies
        bool operator==(const Row&) const = default;
    };
    enum class Button { endVPN, startVPN, close };

    std::string title = "Private Network (VPN, beta)";
    Status status = Status::off;
    std::string statusText;
    std::vector<Row> rows;
    std::optional<std::string> note;
    std::vector<Button> buttons;
    std::optional<Button> defaultButton;

    // `hidesWindow`: the session has no screen window and lives for its tools only.
    static VPNPanel of(const ViewerController& viewer, bool hidesWindow);
    static std::string buttonTitle(Button button);
};

// What the panel's buttons and showing do.
namespace vpnpanel {
// Shown: an idle private network starts (a failed one waits for "Start VPN").
void shown(ViewerController& viewer);
// "End VPN": tells the host and ends it here.
void end(ViewerController& viewer);
// Puts the text on this computer's clipboard as plain text.
void copy(ViewerController& viewer, const std::string& text);
}  // namespace vpnpanel

}  // namespace kn
