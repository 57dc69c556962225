#pragma once
// What opens below the banner: a card per shown session, the paused-input note, the switch that hides
// the screen, "End All" for several sessions and who can see this computer.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kn {

// What the view shows of the host controller, and what it asks of it.
struct SessionDetailsSource {
    struct Card {
        std::string id, title;
        std::function<void()> end;
    };
    std::function<std::vector<Card>()> shownSessions;  // update-only sessions left out
    std::function<bool()> inputBlocked, privacyActive, screenHidden;
    std::function<void(bool)> setScreenHidden;
    std::function<void()> endAllSessions;
};

class SessionDetailsView : public QWidget {
public:
    SessionDetailsView(SessionDetailsSource source, std::function<void()> close, QWidget* parent = nullptr);
    // The host controller's sessions or privacy changed.
    void refresh();

    QLabel* title() const { return title_; }
    QLabel* note() const { return note_; }
    QCheckBox* hideSwitch() const { return hide_; }
    QPushButton* endAll() const { return endAll_; }
    int cardCount() const { return static_cast<int>(cards_.size()); }

private:
    SessionDetailsSource source_;
    std::function<void()> close_;
    QVBoxLayout* cardsLayout_;
    std::vector<QWidget*> cards_;
    QLabel *title_, *note_;
    QCheckBox* hide_;
    QPushButton* endAll_;
    bool hadSessions_ = false;
};

}  // namespace kn
