#pragma once
// The collapsible "Permissions" group of a running session's card: one switch per permission the
// organisation leaves switchable, acting on the live session. Control goes through the session's own
// allowControl, so the card's "Allow mouse and keyboard control" switch and this one always agree.

#include <QWidget>
#include <vector>

#include "host/controller/controlled_session.h"
#include "platform/defaults/user_defaults.h"

class QCheckBox;
class QToolButton;

namespace kn::ui {

class SessionPermissionToggles : public QWidget {
public:
    SessionPermissionToggles(ControlledSession& session, const UserDefaults& defaults, QWidget* parent = nullptr);
    // Shows what the session holds now; the card calls it whenever the session publishes a change.
    void refresh();
    bool isOpen() const { return open_; }
    void setOpen(bool open);

private:
    ControlledSession& session_;
    bool open_ = false;
    QToolButton* title_;
    QWidget* content_;
    std::vector<std::pair<QCheckBox*, bool SessionPermissions::*>> switches_;
};

}  // namespace kn::ui
