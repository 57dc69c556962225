#pragma once
// One line per event, to standard error and the system journal. No levels; never a secret.

#include <functional>
#include <string_view>

namespace kn::log {

// Writes "Kestrelon <area>: <sentence>". Safe from any thread; never throws.
void write(std::string_view area, std::string_view sentence) noexcept;

// Writes the line as it stands, for the few parts whose lines carry their own product word.
void line(std::string_view text) noexcept;

// While an observer is set, every line is also handed to it (tests read what was logged this way).
// The observer runs on the logging thread, under the log's lock: it must not log itself.
using Observer = std::function<void(std::string_view)>;
void setObserver(Observer observer);

}  // namespace kn::log
