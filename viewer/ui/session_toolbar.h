#pragma once
// The session window's toolbar: one button per menu part, each showing its model's label in the
// technician's style and a menu rebuilt from the model when it opens and on each change while open.

#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <map>
#include <memory>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "viewer/toolbar/remote_toolbar.h"

namespace kn {

class ViewerController;
struct DeviceHealth;

// The health rows: one per known value, its verdict as a coloured symbol, its title and value.
QWidget* healthRowsView(const DeviceHealth& health, double now, QWidget* parent);

class SessionToolbar : public QToolBar {
public:
    SessionToolbar(std::shared_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks,
                   QWidget* parent = nullptr);
    ~SessionToolbar() override;

    RemoteToolbar& model() { return model_; }
    QToolButton* button(ToolbarPart part) const;
    QMenu* menu(ToolbarPart part) const;
    QToolButton* drawingButton() const { return drawing_; }
    QToolButton* securityButton() const { return security_; }
    // The health warning: shown only while a value of the remote computer needs attention.
    QToolButton* healthButton() const { return health_; }
    QWidget* openHealthPopover();
    // The lock's popover: the state, the encryption sentence and the code to compare.
    QWidget* openSecurityPopover();

    // Labels, help texts and style anew; menus that are open are rebuilt (after the current event,
    // so a click's own action is never deleted under it).
    void refresh();

private:
    struct Part {
        QToolButton* button = nullptr;
        QMenu* menu = nullptr;
    };
    void addPart(ToolbarPart part);
    void rebuild(ToolbarPart part);
    MenuLabel label(ToolbarPart part) const;

    std::weak_ptr<ViewerController> viewer_;
    RemoteToolbar model_;
    std::map<ToolbarPart, Part> parts_;
    bool refreshQueued_ = false;
    QToolButton* drawing_ = nullptr;
    QMenu* drawingMenu_ = nullptr;
    QToolButton* stopDrawing_ = nullptr;
    QAction* drawingAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QToolButton* security_ = nullptr;
    QToolButton* health_ = nullptr;
    QAction* healthAction_ = nullptr;
    QPointer<QWidget> healthPopover_;
    std::vector<UserDefaults::Observation> settingsWatch_;
    std::map<ToolbarPart, QToolButton*> trailing_;
    QPointer<QWidget> securityPopover_;
};

}  // namespace kn
