#pragma once
// The connect section of the main window: the ID-or-address field, "Connect", the menu of the other
// ways to start, and the message line. All rules live in ConnectModel; this view shows it.

#include <QWidget>
#include <functional>
#include <memory>

#include "app/mainwindow/connect_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QMenu;

namespace kn::ui {

class ConnectView : public QWidget {
public:
    // hide: when given, the title row shows a "Hide" button that runs it. hasAccountToken: whether a
    // technician account is signed in (else "Invite Customer…" is disabled); empty: none is.
    ConnectView(SessionStarter& starter, std::function<void()> hide = {},
                std::function<bool()> hasAccountToken = {}, QWidget* parent = nullptr);
    ~ConnectView() override;

    ConnectModel& model() { return *model_; }
    QLineEdit* field() const { return field_; }
    QPushButton* connectButton() const { return connect_; }
    QPushButton* hideButton() const { return hide_; }
    QMenu* moreMenu() const { return more_; }
    QLabel* errorLabel() const { return error_; }
    // Runs when "Invite Customer…" is chosen; empty: nothing.
    std::function<void()> onInvite;

private:
    void refresh();

    std::unique_ptr<ConnectModel> model_;
    std::function<bool()> hasAccountToken_;
    QLineEdit* field_;
    QPushButton* connect_;
    QPushButton* hide_ = nullptr;
    QToolButton* moreButton_;
    QMenu* more_;
    QLabel* error_;
    bool refreshing_ = false;
};

}  // namespace kn::ui
