#pragma once
// The card over the remote picture while the session is not running: what it says and which of its
// controls show, read live from the viewer. The view draws exactly these values.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

class ViewerController;

// Minutes and seconds of a wait: "0:59" for 59.9 s, "75:05" for 4505 s; negative or not finite is 0:00.
std::string elapsedText(double seconds);

class ConnectionStatus {
public:
    enum class Symbol { spinner, orangeSpinner, endedBolt, none };
    // Everything the card shows now.
    struct Look {
        bool visible = false;  // hidden while connected
        double backdropOpacity = 0;
        Symbol symbol = Symbol::none;
        std::string title;
        std::optional<std::string> detail;
        // Waiting for consent with a start time.
        std::optional<std::string> elapsed;
        bool passwordOffer = false;
        bool cancelButton = false;
        // Ended.
        bool passwordField = false;
        bool closeButton = false;
        bool askToAcceptButton = false;
        bool connectButton = false;
        bool connectEnabled = false;
        bool reconnectButton = false;
    };

    explicit ConnectionStatus(std::weak_ptr<ViewerController> viewer);

    std::function<void()> reconnect;
    std::function<void(const std::string&)> connectWithPassword;
    std::function<void()> close;
    std::function<void()> onAskToAccept;  // none: no "Ask to Accept"

    Look look() const;
    const std::weak_ptr<ViewerController>& viewer() const { return viewer_; }
    std::string statusTitle() const;
    std::optional<std::string> detailText() const;

    // The typed password lives as long as the card; only a submit empties it.
    const std::string& password() const { return password_; }
    void setPassword(std::string text) { password_ = std::move(text); }
    void submitPassword();
    // Return in the ended state: "Connect" with a password asked, else "Reconnect". Escape while waiting.
    void returnPressed();
    void escapePressed();

private:
    std::weak_ptr<ViewerController> viewer_;
    std::string password_;
};

}  // namespace kn
