#include "host/ui/message_panel.h"

#include <QFont>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

namespace kn::HostTasks {

namespace {

std::vector<QWidget*>& panels() {
    static std::vector<QWidget*> shown;
    return shown;
}

}  // namespace

const std::vector<QWidget*>& messagePanels() { return panels(); }

void showMessage(const std::string& text, const std::string& technician) {
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint);
    panel->setWindowTitle(QString::fromUtf8("Message from ") + QString::fromStdString(technician));
    panel->resize(440, 200);

    auto* label = new QLabel(QString::fromStdString(text), panel);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = label->font();
    font.setPointSize(14);
    label->setFont(font);
    label->setMaximumWidth(400);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);

    auto* ok = new QPushButton(QStringLiteral("OK"), panel);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    // The button closes its own panel; it lives exactly as long as the panel, which it never keeps alive.
    QObject::connect(ok, &QPushButton::clicked, panel, &QWidget::close);

    auto* layout = new QVBoxLayout(panel);
    layout->setSpacing(14);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->addWidget(label);
    layout->addWidget(ok, 0, Qt::AlignRight);
    panel->adjustSize();

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        panel->move(area.center() - panel->rect().center());
    }
    panel->show();
    panel->raise();
    panel->activateWindow();
    ok->setFocus();

    auto& shown = panels();
    shown.push_back(panel);
    // Panels closed since the last message are freed now.
    auto closed = std::stable_partition(shown.begin(), shown.end(), [panel](QWidget* p) { return p == panel || p->isVisible(); });
    for (auto it = closed; it != shown.end(); ++it) delete *it;
    shown.erase(closed, shown.end());
}

}  // namespace kn::HostTasks
