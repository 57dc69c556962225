#pragma once
// A search field whose text the parent owns: the parent hands its text, prompt, focus counter and the
// Down Arrow and Return actions in with every update, and hears each edit at once. Raising the focus
// counter makes the field take the keyboard focus once; an update with an unchanged counter never
// steals it.

#include <QLineEdit>
#include <functional>
#include <string>

namespace kn {

class SearchField : public QLineEdit {
public:
    // `focus` is the parent's counter now: making the field takes no focus.
    SearchField(const std::string& prompt, int focus, QWidget* parent = nullptr);

    // The parent's current values (each time it re-evaluates itself).
    void update(const std::string& prompt, const std::string& text, int focus, std::function<void()> onDown,
                std::function<void()> onReturn);
    // Each edit's text, unless it equals what the parent holds already.
    std::function<void(const std::string&)> onTextChanged;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string bound_;
    int focus_;
    std::function<void()> onDown_, onReturn_;
};

}  // namespace kn
