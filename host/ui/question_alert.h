#pragma once
// Questions put to the person at this computer for a technician, as small floating panels that do not
// block the program while they wait: the offer to watch the technician's screen. (The microphone and
// file-access questions have their own panels beside the consent views.) Main thread.

#include <functional>
#include <string>

class QWidget;

namespace kn::ui {

struct Question {
    std::string title, message, yes, no;
};

// Shows the question; `done` is called once: true for the first button, false for the second (also
// Escape, or closing the panel). Answers the panel.
QWidget* askQuestion(const Question& question, std::function<void(bool)> done);
// Closes a panel without answering.
void dismissQuestion(QWidget* panel);

// "<name> wants to show you their screen": "Watch" or "Not Now".
QWidget* askToWatchScreen(const std::string& name, std::function<void(bool watch)> done);

}  // namespace kn::ui
