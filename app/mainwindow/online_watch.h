#pragma once
// The watch over computers a technician wants to hear about, or connect to, as soon as they come
// online: while the list is not empty it asks the server every 60 seconds which of them are online,
// announces those (and connects to those of the connect kind) and drops entries older than seven
// days. The list survives restarts in the setting "onlineWatch".

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class OnlineWatch {
public:
    struct Item {
        std::string remoteID, name;
        dispatch::WallTime since;
        std::optional<bool> connects;  // true: connect when online; none (or a stored false): notify only
        bool operator==(const Item&) const = default;
    };
    struct Services {
        // Asks the server which of the IDs are online or reachable; answers once on the main queue, none
        // when no usable answer came.
        std::function<void(std::vector<std::string>, std::function<void(std::optional<std::set<std::string>>)>)> queryOnline;
        std::function<void(const std::string& remoteID, bool activate)> connect;
        // Posts the "online" notification: name (or the grouped ID), the ID, and whether it connects.
        std::function<void(const std::string& name, const std::string& remoteID, bool connecting)> announce;
        std::function<void(const std::string& feature)> countFeature;
    };

    OnlineWatch(UserDefaults& defaults, Services services);
    ~OnlineWatch();
    OnlineWatch(const OnlineWatch&) = delete;
    OnlineWatch& operator=(const OnlineWatch&) = delete;

    void set(bool on, const std::string& remoteID, const std::string& name, bool connect);
    void prune();
    const std::vector<Item>& items() const { return items_; }
    bool asking() const { return asking_; }
    bool watching() const { return timer_.isRunning(); }

    // The stored form: an array of {"remoteID", "name", "since" (seconds since 2001-01-01 UTC),
    // "connects" (left out when none)}. Anything else reads as an empty list.
    static std::vector<Item> decode(std::string_view json);
    static std::string encode(const std::vector<Item>& items);

private:
    void check();
    void answered(std::optional<std::set<std::string>> online);
    void store();

    UserDefaults& defaults_;
    Services services_;
    std::vector<Item> items_;
    dispatch::RepeatingTimer timer_;
    bool asking_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
