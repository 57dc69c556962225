#pragma once
// A technician's offer to show the customer their own screen ("switch-sides"): the person here is asked,
// and on "Watch" the application connects to the technician's computer as a viewer with the offer's token.
// "Not Now" does nothing and tells nobody. Main queue.

#include <functional>
#include <string>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class ShareOffer {
public:
    struct Parts {
        // Asks "<name> wants to show you their screen" and answers whether the person chose "Watch";
        // empty: no one can be asked, and the offer is let go.
        std::function<void(const std::string& name, std::function<void(bool watch)>)> ask;
        // Posts the application's notification of the switch; empty: the shared notification center.
        std::function<void(const std::string& name, const Json& info)> post;
    };

    explicit ShareOffer(Parts parts) : parts_(std::move(parts)) {}

    void offer(const std::string& id, const std::string& token, const std::string& name);
    void install(ControlDispatcher& dispatcher);
    // The program sets its question window after the handlers exist.
    void setAsk(std::function<void(const std::string&, std::function<void(bool)>)> ask) { parts_.ask = std::move(ask); }

    static constexpr const char* kNotification = "KestrelonSwitchSides";

private:
    Parts parts_;
};

}  // namespace kn
