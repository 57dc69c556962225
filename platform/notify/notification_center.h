#pragma once
// The in-process notification centre: a poster names an event and attaches a JSON object; every
// observer of that name hears of it on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/base/json.h"

namespace kn {

class NotificationCenter {
public:
    using Handler = std::function<void(const Json& userInfo)>;

    // Keeps an observer registered while it lives. Destroying it or calling cancel() stops delivery:
    // a handler whose delivery was already queued is not called after that. Cancelling from another
    // thread waits for a handler that is running at that moment to return.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&&) noexcept = default;
        Observation& operator=(Observation&& other) noexcept;
        Observation(const Observation&) = delete;
        Observation& operator=(const Observation&) = delete;
        ~Observation();

        void cancel();
        bool isActive() const;

        struct State;

    private:
        friend class NotificationCenter;
        explicit Observation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process's centre.
    static NotificationCenter& shared();

    // Hands the notification to the observers registered now; each handler runs later on the main
    // queue, in the order the observers registered. Safe from any thread, including inside a handler.
    void post(const std::string& name, Json userInfo = Json::object());

    // Calls the handler on the main queue for every later post of the name.
    [[nodiscard]] Observation observe(std::string name, Handler handler);

private:
    struct Registry;
    std::shared_ptr<Registry> registry_;
};

}  // namespace kn
