#pragma once
// How each of this computer's permissions is presented wherever the program talks about it: the name
// the desktop gives it, why the program needs it, its symbol and tint, and its icon.

#include <QWidget>
#include <string>

#include "host/controller/host_controller.h"

namespace kn::ui {

using Permission = HostController::Permission;

struct Tint {
    double red, green, blue;
};

std::string systemName(Permission permission);
std::string purpose(Permission permission);
std::string symbolName(Permission permission);
Tint tint(Permission permission);
// The missing required permissions (screen first, then accessibility) by their names, joined by ", ";
// empty when both are given.
std::string missingPermissionsText(bool screen, bool accessibility);

// A 40 x 40 rounded square in the permission's tint (lighter at the top) with its symbol in white.
class PermissionIcon : public QWidget {
public:
    explicit PermissionIcon(Permission permission, QWidget* parent = nullptr);
    Permission permission() const { return permission_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Permission permission_;
};

}  // namespace kn::ui
