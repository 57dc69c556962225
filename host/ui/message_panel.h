#pragma once
// The technician's message on this computer's screen: a small floating window titled with their name and
// one "OK" that closes it. Nothing is answered when it is read or closed. Main thread.

#include <QWidget>
#include <string>
#include <vector>

namespace kn::HostTasks {

// Shows one panel. Several may be open at once.
void showMessage(const std::string& text, const std::string& technician);

// The panels shown: closed ones stay until the next message is shown.
const std::vector<QWidget*>& messagePanels();

}  // namespace kn::HostTasks
