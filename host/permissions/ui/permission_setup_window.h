#pragma once
// The permission set-up window: whether the program may read the screen and post input here, a way
// to look again, and the optional virtual camera and microphone. It keeps no permission state of its
// own: it reads the host controller's and asks it to look again.

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "host/permissions/ui/device_setup.h"
#include "host/permissions/ui/permission_texts.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kn::ui {

struct PermissionFacts {
    bool screen = false, accessibility = false, fullDisk = true;
    bool screenCheckFailed = false, checking = false;
};

// The host controller as the window needs it.
struct PermissionHost {
    std::function<std::optional<PermissionFacts>()> facts;  // none once the controller is gone
    std::function<void(Permission)> ask;
    std::function<void()> recheck;  // sets the checking flag and looks again
    // The controller of this process.
    static PermissionHost current();
};

// The permissions the window lists, in order. Full disk access has no counterpart here.
inline constexpr Permission kPermissionOrder[] = {Permission::screen, Permission::accessibility};

bool requiredMissing(const PermissionFacts& facts);
bool isGranted(const PermissionFacts& facts, Permission permission);
// The permission pointed at last, else the first one missing, else the screen.
Permission currentPermission(const std::optional<Permission>& selected, const PermissionFacts& facts);
// Back in the program: looks again when the screen is still missing and no look runs.
void becameActive(const PermissionHost& host);

class PermissionSetupView : public QWidget {
public:
    PermissionSetupView(PermissionHost host, std::function<void()> close, VirtualDevices* devices,
                        QWidget* parent = nullptr);
    ~PermissionSetupView() override;

    // Reads the controller's states again and shows them.
    void refresh();
    void select(Permission permission);
    void allow(Permission permission);
    std::optional<Permission> selected() const { return selected_; }
    Permission current() const;
    bool showsDevices() const { return devices_ != nullptr; }
    DeviceSetup* deviceSetup() const { return setup_.get(); }
    // The program became the active one again.
    void applicationBecameActive();

private:
    struct Row;
    struct DeviceRow;
    QWidget* makeRow(Permission permission);
    void buildDevices(QVBoxLayout* into);
    void showDevices();

    PermissionHost host_;
    std::function<void()> close_;
    std::optional<Permission> selected_;
    PermissionFacts facts_;
    std::vector<std::unique_ptr<Row>> rows_;
    QLabel *currentIcon_ = nullptr, *currentName_ = nullptr, *currentPurpose_ = nullptr;
    QPushButton *later_ = nullptr, *done_ = nullptr;

    VirtualDevices* devices_ = nullptr;
    std::shared_ptr<DeviceSetup> setup_;
    QToolButton* extras_ = nullptr;
    QWidget* extrasBody_ = nullptr;
    QLabel* problem_ = nullptr;
    std::vector<std::unique_ptr<DeviceRow>> deviceRows_;
    dispatch::RepeatingTimer waitingPoll_;

    friend class PermissionSetupDialog;
};

// The window's frame: Escape is "Later" while a required permission is missing, Return is "Done" once
// none is.
class PermissionSetupDialog : public QDialog {
public:
    PermissionSetupDialog(PermissionHost host, VirtualDevices* devices);
    PermissionSetupView* view() const { return view_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    PermissionSetupView* view_;
};

// One window per process.
class PermissionSetupWindow {
public:
    static PermissionSetupWindow& shared();
    // Opens the window, or brings the open one forward.
    void show(PermissionHost host);
    bool shownThisLaunch() const { return shownThisLaunch_; }
    PermissionSetupDialog* window() const { return window_.data(); }
    // The devices the windows offer; by default this computer's. Tests give a fake.
    void setDevices(std::unique_ptr<VirtualDevices> devices) { devices_ = std::move(devices); }

private:
    bool shownThisLaunch_ = false;
    QPointer<PermissionSetupDialog> window_;
    std::unique_ptr<VirtualDevices> devices_;
    QMetaObject::Connection activation_;
    dispatch::RepeatingTimer follow_;
};

// Each time the main window comes on screen: the window opens once per run by itself, when this
// process's controller lacks the screen or input.
void showPermissionSetupIfMissing();

}  // namespace kn::ui
