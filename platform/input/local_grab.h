#pragma once
// Keeps this computer's own keyboards and pointers from reaching the desktop while the technician
// works: an XInput 2 grab of every physical slave device. The XTest devices, through which the
// technician's input is posted, stay free, so that input passes. Key presses of the grabbed keyboards
// are reported (keysym, text, auto-repeat) so that an owner can read a typed password or an Escape.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace kn::input {

struct GrabbedKey {
    std::uint32_t keysym = 0;
    std::string text;      // what the keymap gives the key, empty for keys without text
    bool repeat = false;   // an auto-repeat of a held key
    bool control = false;  // Control held
    bool super = false;    // Super (the Command key of the Parts' keyboards) held
};

class LocalInputGrab {
public:
    virtual ~LocalInputGrab() = default;
    // True when every physical device is grabbed (then and only then is local input blocked).
    virtual bool start() = 0;
    virtual void stop() = 0;
    // Called on the main queue for every key press of a grabbed keyboard.
    std::function<void(const GrabbedKey&)> onKeyPress;
};

class X11InputGrab final : public LocalInputGrab {
public:
    explicit X11InputGrab(std::optional<std::string> display = std::nullopt);
    ~X11InputGrab() override;
    bool start() override;
    void stop() override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<std::function<void(const GrabbedKey&)>> keyHandler_;  // dropped at stop: late keys go nowhere
};

}  // namespace kn::input
