#pragma once
// The host's frontmost application, by which the encoder files its statistics: the class of the
// window the window manager marks active, followed as it changes. "?" until known.

#include <string>

namespace kn::ScreenCodec {

// On the first call, reads the active window's class and starts following its changes.
std::string frontmostAppName();
// Stores a newly active application's name; an empty one is stored as "?".
void noteFrontmostApp(std::string name);

}  // namespace kn::ScreenCodec
