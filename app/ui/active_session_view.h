#pragma once
// The customer's list of connected technicians: a header with the count and the actions for all
// sessions, and one card per session with who is connected, what they can do now, and "End".

#include <QWidget>
#include <functional>
#include <string>

#include "app/mainwindow/session_cards.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kn {
class HostController;
}

namespace kn::ui {

class ActiveSessionView : public QWidget {
public:
    explicit ActiveSessionView(HostController& host, QWidget* parent = nullptr);
    // Rebuilds the header and the cards from the host's sessions.
    void refresh();
    const SessionCards& cards() const { return cards_; }

private:
    QWidget* makeCard(const std::shared_ptr<ControlledSession>& session);

    HostController& host_;
    SessionCards cards_;
    QLabel* title_;
    QPushButton* screen_;
    QPushButton* endAll_;
    QVBoxLayout* list_;
    std::string shownState_ = "-";  // what the cards were last built from
};

}  // namespace kn::ui
