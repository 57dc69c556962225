#pragma once
// Two shared holders around the main window's connect field: the one pending request a connect link
// leaves there when it cannot open the session itself, and the state of the connect section (opened,
// kept in "showConnectSection"; whether this computer ever connected out). Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "tools/session_log/session_log.h"

namespace kn {

class ConnectRequest {
public:
    struct Request {
        std::string id;                        // as the link gave it
        std::optional<std::string> profileID;  // UUID text
        bool operator==(const Request&) const = default;
    };

    static ConnectRequest& shared();

    const std::optional<Request>& pending() const { return pending_; }
    // A new request replaces one nobody took; the connect field clears it after taking it over.
    void setPending(std::optional<Request> request);
    std::function<void()> onPendingChanged;

private:
    std::optional<Request> pending_;
};

class ConnectSection {
public:
    static constexpr const char* kOpenedKey = "showConnectSection";

    // `opened` from the setting; `connectedOutBefore` from a scan that stops at the first outgoing entry.
    ConnectSection(UserDefaults& defaults, const std::vector<SessionLogEntry>& log);
    // Made on first use, from the standard settings and the entries the log source gives then.
    static ConnectSection& shared();
    static void setSessionLogSource(std::function<std::vector<SessionLogEntry>()> source);

    bool opened() const { return opened_; }
    // A plain write (the main window's bindings): the published value only, no setting.
    void setOpenedValue(bool value);
    // A change of value is published, then stored in the setting; the same value writes nothing.
    void setOpened(bool value);
    bool connectedOutBefore() const { return connectedOutBefore_; }
    std::function<void()> onOpenedChanged;

private:
    UserDefaults& defaults_;
    bool opened_ = false;
    bool connectedOutBefore_ = false;
};

}  // namespace kn
