#include "host/permissions/ui/permission_setup_window.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"

namespace kn::ui {

using namespace std::chrono_literals;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* plain(const std::string& text, int size, bool medium, bool secondary, QWidget* parent) {
    auto* label = new QLabel(q(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setPixelSize(size);
    if (medium) f.setWeight(QFont::Medium);
    label->setFont(f);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* allowedLabel(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName("allowed");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* mark = new QLabel(box);
    mark->setPixmap(QIcon::fromTheme(q(symbolName("checkmark.circle.fill"))).pixmap(16, 16));
    row->addWidget(mark);
    row->addWidget(plain("Allowed", 14, true, false, box));
    return box;
}

QFrame* card(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setAutoFillBackground(true);
    frame->setBackgroundRole(QPalette::Base);
    return frame;
}

QFrame* divider(QWidget* parent, int indent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setContentsMargins(indent, 0, 0, 0);
    return line;
}

// A row that selects its permission when the pointer enters it.
class HoverRow : public QWidget {
public:
    HoverRow(std::function<void()> entered, QWidget* parent) : QWidget(parent), entered_(std::move(entered)) {}

protected:
    void enterEvent(QEnterEvent*) override { entered_(); }

private:
    std::function<void()> entered_;
};

}  // namespace

PermissionHost PermissionHost::current() {
    PermissionHost h;
    h.facts = []() -> std::optional<PermissionFacts> {
        auto* c = HostController::current();
        if (!c) return std::nullopt;
        return PermissionFacts{c->hasScreenPermission, c->hasAccessibilityPermission, c->hasFullDiskAccess,
                               c->screenCheckFailed, c->checkingPermissions};
    };
    h.ask = [](Permission p) {
        if (auto* c = HostController::current()) c->askPermission(p);
    };
    h.recheck = [] {
        auto* c = HostController::current();
        if (!c) return;
        c->checkingPermissions = true;
        c->recheckAllPermissions();
    };
    return h;
}

bool requiredMissing(const PermissionFacts& f) { return !(f.screen && f.accessibility); }

bool isGranted(const PermissionFacts& f, Permission p) {
    switch (p) {
        case Permission::screen: return f.screen;
        case Permission::accessibility: return f.accessibility;
        case Permission::fullDisk: return f.fullDisk;
    }
    return false;
}

Permission currentPermission(const std::optional<Permission>& selected, const PermissionFacts& facts) {
    if (selected) return *selected;
    for (auto p : kPermissionOrder)
        if (!isGranted(facts, p)) return p;
    return Permission::screen;
}

void becameActive(const PermissionHost& host) {
    auto facts = host.facts ? host.facts() : std::nullopt;
    if (!facts || facts->screen || facts->checking) return;
    if (host.recheck) host.recheck();
}

struct PermissionSetupView::Row {
    Permission permission;
    QWidget* allowed;
    QPushButton* allow;
};

struct PermissionSetupView::DeviceRow {
    DeviceSetup::Device device;
    QLabel* explanation;
    QWidget* allowed;
    QProgressBar* busy;
    QPushButton* allow;
};

PermissionSetupView::PermissionSetupView(PermissionHost host, std::function<void()> close, VirtualDevices* devices,
                                         QWidget* parent)
    : QWidget(parent), host_(std::move(host)), close_(std::move(close)) {
    setFixedWidth(780);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(32, 44, 32, 0);
    header->setSpacing(10);
    auto* title = plain("Set Up Permissions", 24, false, false, this);
    QFont tf = title->font();
    tf.setBold(true);
    title->setFont(tf);
    header->addWidget(title);
    // Here nothing is granted in a settings page: the program sees and controls an X11 session.
    header->addWidget(plain("Kestrelon sees this screen and uses the mouse and keyboard through the X11 display. If a "
                            "permission below stays missing, log out and choose an X11 (Xorg) session at the login "
                            "screen, then start Kestrelon again.",
                            14, false, true, this));
    column->addLayout(header);

    auto* main = new QHBoxLayout;
    main->setContentsMargins(32, 32, 32, 32);
    main->setSpacing(24);
    // In place of a picture of where to click: the permission in question, large.
    auto* pane = new QWidget(this);
    pane->setFixedSize(300, 260);
    auto* paneColumn = new QVBoxLayout(pane);
    currentIcon_ = new QLabel(pane);
    currentName_ = plain("", 15, true, false, pane);
    currentName_->setObjectName("currentName");
    currentPurpose_ = plain("", 12, false, true, pane);
    paneColumn->addStretch();
    paneColumn->addWidget(currentIcon_, 0, Qt::AlignHCenter);
    paneColumn->addWidget(currentName_, 0, Qt::AlignHCenter);
    paneColumn->addWidget(currentPurpose_, 0, Qt::AlignHCenter);
    paneColumn->addStretch();
    main->addWidget(pane, 0, Qt::AlignTop);
    auto* list = card(this);
    auto* listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    bool first = true;
    for (auto p : kPermissionOrder) {
        if (!first) listColumn->addWidget(divider(list, 68));
        first = false;
        listColumn->addWidget(makeRow(p));
    }
    main->addWidget(list, 1, Qt::AlignTop);
    column->addLayout(main);

    if (devices && (devices->cameraAvailable() || devices->microphoneAvailable())) {
        devices_ = devices;
        buildDevices(column);
    }

    column->addWidget(divider(this, 0));
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(10);
    footer->addStretch();
    later_ = new QPushButton("Later", this);
    later_->setObjectName("later");
    done_ = new QPushButton("Done", this);
    done_->setObjectName("done");
    for (auto* b : {later_, done_}) {
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, this, [this] {
            if (close_) close_();
        });
        footer->addWidget(b);
    }
    column->addLayout(footer);
    refresh();
}

PermissionSetupView::~PermissionSetupView() = default;

QWidget* PermissionSetupView::makeRow(Permission p) {
    auto* row = new HoverRow([this, p] { select(p); }, this);
    row->setObjectName(q("row-" + systemName(p)));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(14);
    line->addWidget(new PermissionIcon(p, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(plain(systemName(p), 15, true, false, row));
    texts->addWidget(plain(purpose(p), 12, false, true, row));
    line->addLayout(texts, 1);
    line->addSpacing(8);
    auto* allowed = allowedLabel(row);
    auto* allow = new QPushButton("Allow…", row);
    allow->setObjectName("allow");
    allow->setAutoDefault(false);
    QObject::connect(allow, &QPushButton::clicked, this, [this, p] { this->allow(p); });
    line->addWidget(allowed);
    line->addWidget(allow);
    rows_.push_back(std::make_unique<Row>(Row{p, allowed, allow}));
    return row;
}

void PermissionSetupView::buildDevices(QVBoxLayout* into) {
    setup_ = DeviceSetup::make(*devices_);
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(32, 0, 32, 24);
    column->setSpacing(0);
    extras_ = new QToolButton(section);
    extras_->setObjectName("extras");
    extras_->setText("Additional Permissions");
    extras_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    extras_->setArrowType(Qt::RightArrow);
    extras_->setCheckable(true);
    extras_->setAutoRaise(true);
    column->addWidget(extras_);
    extrasBody_ = new QWidget(section);
    extrasBody_->setVisible(false);
    auto* body = new QVBoxLayout(extrasBody_);
    body->setContentsMargins(0, 10, 0, 0);
    body->setSpacing(8);
    auto* box = card(extrasBody_);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    struct Spec {
        DeviceSetup::Device device;
        bool present;
        Tint colour;
        const char *symbol, *name, *explanation;
    };
    const Spec specs[] = {
        {DeviceSetup::Device::camera, devices_->cameraAvailable(), {0.2, 0.66, 0.33}, "video.fill", "Kestrelon Camera",
         "So apps on this computer can use a technician’s camera during a session."},
        {DeviceSetup::Device::microphone, devices_->microphoneAvailable(), {0.95, 0.55, 0.13}, "mic.fill",
         "Kestrelon Microphone", "So apps on this computer can use a technician’s microphone during a session."},
    };
    bool first = true;
    for (auto& s : specs) {
        if (!s.present) continue;
        if (!first) rows->addWidget(divider(box, 68));
        first = false;
        auto* row = new QWidget(box);
        row->setObjectName(s.name);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(14, 14, 14, 14);
        line->setSpacing(14);
        auto* tile = new QLabel(row);
        tile->setFixedSize(40, 40);
        tile->setPixmap(QIcon::fromTheme(q(symbolName(s.symbol))).pixmap(19, 19));
        tile->setAlignment(Qt::AlignCenter);
        tile->setStyleSheet(QString("background-color: rgb(%1,%2,%3); border-radius: 9px;")
                                .arg(int(s.colour.red * 255))
                                .arg(int(s.colour.green * 255))
                                .arg(int(s.colour.blue * 255)));
        line->addWidget(tile);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(plain(std::string(s.name) + "  Optional", 15, true, false, row));
        auto* explanation = plain(s.explanation, 12, false, true, row);
        texts->addWidget(explanation);
        line->addLayout(texts, 1);
        line->addSpacing(8);
        auto* allowed = allowedLabel(row);
        auto* busy = new QProgressBar(row);
        busy->setRange(0, 0);
        busy->setFixedWidth(40);
        auto* allow = new QPushButton("Allow…", row);
        allow->setObjectName("allow");
        allow->setAutoDefault(false);
        auto device = s.device;
        QObject::connect(allow, &QPushButton::clicked, this, [this, device] {
            if (device == DeviceSetup::Device::camera) setup_->installCamera();
            else setup_->installMicrophone();
        });
        line->addWidget(allowed);
        line->addWidget(busy);
        line->addWidget(allow);
        rows->addWidget(row);
        deviceRows_.push_back(std::make_unique<DeviceRow>(DeviceRow{device, explanation, allowed, busy, allow}));
    }
    body->addWidget(box);
    problem_ = plain("", 12, false, true, extrasBody_);
    problem_->setObjectName("problem");
    body->addWidget(problem_);
    column->addWidget(extrasBody_);
    into->addWidget(section);

    QObject::connect(extras_, &QToolButton::toggled, this, [this](bool open) {
        extras_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        extrasBody_->setVisible(open);
        adjustSize();
    });
    QPointer<PermissionSetupView> self = this;
    setup_->onChange = [self] {
        if (self) self->showDevices();
    };
    // While the camera waits for an approval elsewhere, look every 2 s.
    waitingPoll_ = dispatch::RepeatingTimer(dispatch::mainQueue(), 2s, [self] {
        if (self && self->setup_->cameraWaiting) self->setup_->refresh();
    });
    setup_->refresh();
}

void PermissionSetupView::showDevices() {
    if (!setup_) return;
    for (auto& r : deviceRows_) {
        bool camera = r->device == DeviceSetup::Device::camera;
        bool ready = camera ? setup_->cameraReady : setup_->micReady;
        bool waiting = camera && setup_->cameraWaiting;
        bool busy = setup_->busy == r->device;
        r->allowed->setVisible(ready);
        r->busy->setVisible(!ready && busy);
        r->allow->setVisible(!ready && !busy);
        r->explanation->setText(waiting ? "Allow Kestrelon in the system settings – they opened there."
                                        : camera ? "So apps on this computer can use a technician’s camera during a session."
                                                 : "So apps on this computer can use a technician’s microphone during a session.");
    }
    problem_->setText(q(setup_->problem.value_or("")));
    problem_->setVisible(setup_->problem.has_value());
}

void PermissionSetupView::refresh() {
    if (host_.facts)
        if (auto f = host_.facts()) facts_ = *f;
    for (auto& r : rows_) {
        bool granted = isGranted(facts_, r->permission);
        r->allowed->setVisible(granted);
        r->allow->setVisible(!granted);
    }
    auto p = current();
    currentIcon_->setPixmap(PermissionIcon(p).grab());
    currentName_->setText(q(systemName(p)));
    currentPurpose_->setText(q(purpose(p)));
    bool missing = requiredMissing(facts_);
    later_->setVisible(missing);
    done_->setVisible(!missing);
    done_->setDefault(!missing);
    showDevices();
}

Permission PermissionSetupView::current() const { return currentPermission(selected_, facts_); }

void PermissionSetupView::select(Permission permission) {
    selected_ = permission;
    refresh();
}

void PermissionSetupView::allow(Permission permission) {
    selected_ = permission;
    if (host_.ask) host_.ask(permission);
    refresh();
}

void PermissionSetupView::applicationBecameActive() {
    becameActive(host_);
    if (setup_) setup_->refresh();
    refresh();
}

PermissionSetupDialog::PermissionSetupDialog(PermissionHost host, VirtualDevices* devices) {
    setWindowTitle("Set Up Permissions");
    setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    view_ = new PermissionSetupView(std::move(host), [this] { close(); }, devices, this);
    column->addWidget(view_);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void PermissionSetupDialog::keyPressEvent(QKeyEvent* event) {
    bool missing = requiredMissing(view_->facts_);
    if (event->key() == Qt::Key_Escape) {
        if (missing) close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!missing) close();
        return;
    }
    QDialog::keyPressEvent(event);
}

PermissionSetupWindow& PermissionSetupWindow::shared() {
    static auto* window = new PermissionSetupWindow;
    return *window;
}

void PermissionSetupWindow::show(PermissionHost host) {
    shownThisLaunch_ = true;
    if (!window_) {
        if (!devices_) devices_ = makeSystemVirtualDevices();
        window_ = new PermissionSetupDialog(host, devices_.get());
        QPointer<PermissionSetupDialog> weak = window_;
        // The controller publishes its states; the window follows them within a second.
        follow_ = dispatch::RepeatingTimer(dispatch::mainQueue(), 1s, [weak] {
            if (weak) weak->view()->refresh();
        });
        activation_ = QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, window_,
                                       [weak](Qt::ApplicationState state) {
                                           if (weak && state == Qt::ApplicationActive)
                                               weak->view()->applicationBecameActive();
                                       });
        QObject::connect(window_, &QObject::destroyed, [this] {
            follow_.cancel();
            QObject::disconnect(activation_);
        });
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void showPermissionSetupIfMissing() {
    auto& window = PermissionSetupWindow::shared();
    if (window.shownThisLaunch()) return;
    auto host = PermissionHost::current();
    auto facts = host.facts();
    if (facts && requiredMissing(*facts)) window.show(std::move(host));
}

}  // namespace kn::ui
