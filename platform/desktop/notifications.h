#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the session bus): shows a
// notification under a key of ours, replaces it when the key comes again, closes it, and reports the
// action the user chose on it ("default" for a click on its body). Signals about notifications that
// are not ours are ignored. Without a bus or a server nothing is shown and nothing fails.
//
// Title and body are escaped: servers read markup in the body, and some in the title, while the texts
// shown here can come from other computers (names, file names). Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kn::desktop {

class Notifications {
public:
    struct Note {
        std::string key;  // ours; a reused key replaces the notification shown under it
        std::string title, body;
        std::vector<std::pair<std::string, std::string>> actions;  // (key, label), in order
        std::optional<std::string> category;
        bool sound = true;
    };

    // On the bus at the address (none: the session bus); none when the bus cannot be reached.
    static std::unique_ptr<Notifications> open(const std::optional<std::string>& busAddress = std::nullopt);
    ~Notifications();
    Notifications(const Notifications&) = delete;
    Notifications& operator=(const Notifications&) = delete;

    void show(const Note& note);
    void close(const std::string& key);
    // Called with our key and the action's key.
    std::function<void(const std::string& key, const std::string& action)> onAction;

    // Keys the server knows an id of (tests).
    std::size_t shownCount() const;

    // Markup-escaped text, as the server's body markup reads it.
    static std::string escaped(const std::string& text);

    struct State;

private:
    explicit Notifications(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace kn::desktop
