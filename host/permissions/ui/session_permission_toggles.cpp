#include "host/permissions/ui/session_permission_toggles.h"

#include <QCheckBox>
#include <QIcon>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"

namespace kn::ui {

SessionPermissionToggles::SessionPermissionToggles(ControlledSession& session, const UserDefaults& defaults,
                                                   QWidget* parent)
    : QWidget(parent), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    title_ = new QToolButton(this);
    title_->setObjectName("permissionsTitle");
    title_->setText("Permissions");
    title_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    title_->setAutoRaise(true);
    column->addWidget(title_);
    content_ = new QWidget(this);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    // Worked out when the group is made: the card makes it anew for every session.
    for (auto& row : SessionPermissions::allowedRows(defaults)) {
        auto* box = new QCheckBox(row.label, content_);
        box->setIcon(QIcon::fromTheme(QString::fromStdString(symbolName(row.symbol))));
        stack->addWidget(box);
        switches_.push_back({box, row.field});
        auto field = row.field;
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            if (field == &SessionPermissions::control) {
                session_.allowControl = on;
                session_.allowControlChanged();
            } else {
                auto set = session_.permissions;
                set.*field = on;
                session_.permissions = set;
                session_.permissionsChanged();
            }
            refresh();  // the session may have switched it back
        });
    }
    column->addWidget(content_);
    connect(title_, &QToolButton::clicked, this, [this] { setOpen(!open_); });
    setOpen(false);
    refresh();
}

void SessionPermissionToggles::setOpen(bool open) {
    open_ = open;
    title_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content_->setVisible(open);
}

void SessionPermissionToggles::refresh() {
    for (auto& [box, field] : switches_) {
        QSignalBlocker quiet(box);
        box->setChecked(field == &SessionPermissions::control ? session_.allowControl : session_.permissions.*field);
    }
}

}  // namespace kn::ui
