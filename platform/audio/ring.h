#pragma once
// A sound played again and again until stopped: the ring of a request that waits for the person at
// this computer. The sound is the desktop theme's event sound of that name, through libcanberra.

#include <memory>
#include <string>

namespace kn::audio {

class Ring {
public:
    explicit Ring(std::string eventID = "phone-incoming-call");
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    // False when no sound can be played (no sound server, no such sound in the theme).
    bool start();
    void stop();
    bool isRinging() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace kn::audio
