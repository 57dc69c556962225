#include "host/permissions/ui/permission_texts.h"

#include <QIcon>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/form_helpers.h"

namespace kn::ui {

std::string systemName(Permission permission) {
    switch (permission) {
        case Permission::screen: return "Screen Recording";
        case Permission::accessibility: return "Accessibility";
        case Permission::fullDisk: return "Full Disk Access";
    }
    return {};
}

std::string purpose(Permission permission) {
    switch (permission) {
        case Permission::screen: return "So technicians can see this screen.";
        case Permission::accessibility: return "So technicians can use the mouse and keyboard.";
        case Permission::fullDisk: return "So files can be sent and browsed without asking each time.";
    }
    return {};
}

std::string symbolName(Permission permission) {
    switch (permission) {
        case Permission::screen: return "record.circle";
        case Permission::accessibility: return "accessibility";
        case Permission::fullDisk: return "internaldrive.fill";
    }
    return {};
}

Tint tint(Permission permission) {
    switch (permission) {
        case Permission::screen: return {0.92, 0.30, 0.24};
        case Permission::accessibility: return {0.16, 0.47, 0.96};
        case Permission::fullDisk: return {0.42, 0.49, 0.60};
    }
    return {0, 0, 0};
}

std::string missingPermissionsText(bool screen, bool accessibility) {
    std::string out;
    if (!screen) out = systemName(Permission::screen);
    if (!accessibility) out += (out.empty() ? "" : ", ") + systemName(Permission::accessibility);
    return out;
}

PermissionIcon::PermissionIcon(Permission permission, QWidget* parent) : QWidget(parent), permission_(permission) {
    setFixedSize(40, 40);
}

void PermissionIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    auto t = tint(permission_);
    QColor top = QColor::fromRgbF(static_cast<float>(t.red), static_cast<float>(t.green), static_cast<float>(t.blue), 0.8f);
    QColor bottom = QColor::fromRgbF(static_cast<float>(t.red), static_cast<float>(t.green), static_cast<float>(t.blue), 1.0f);
    QLinearGradient fill(0, 0, 0, height());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    QPainterPath square;
    square.addRoundedRect(rect(), 9, 9);
    p.fillPath(square, fill);
    // The theme's icon for the symbol, drawn white through its shape.
    QPixmap symbol = QIcon::fromTheme(QString::fromStdString(ui::symbolName(symbolName(permission_)))).pixmap(21, 21);
    if (!symbol.isNull()) {
        QPixmap white(symbol.size());
        white.fill(Qt::transparent);
        QPainter w(&white);
        w.drawPixmap(0, 0, symbol);
        w.setCompositionMode(QPainter::CompositionMode_SourceIn);
        w.fillRect(white.rect(), Qt::white);
        w.end();
        p.drawPixmap((width() - white.width()) / 2, (height() - white.height()) / 2, white);
    }
}

}  // namespace kn::ui
