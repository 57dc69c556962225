#pragma once
// A drag that began in one of this program's session windows, asked of the computer the window shows:
// while a mouse button is held, the session window under the pointer (else the active one) sends its
// computer "drag-query" and hands the answer on. A technician who watches this computer and drags out
// of its picture hears the files of that computer this way.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kn {

class SessionManager;

// (path, folder) pairs as the other computer named them.
using DraggedItems = std::vector<std::pair<std::string, bool>>;

// Asks through the window that holds the drag and answers its window number; none when no session
// window holds a pressed mouse button. The answer comes on the main queue when the computer answers.
std::optional<std::uint64_t> askSessionWindowDrag(const SessionManager& manager, std::function<void(DraggedItems)> answer);

}  // namespace kn
