#include "app/ui/access_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/settings/access_settings.h"
#include "app/settings/managed_settings.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "connect/signaling_client.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString tr(const char* english) { return qs(text::localized(english)); }

QGroupBox* section(const char* title) { return makeSettingsSection(text::localized(title)); }

QCheckBox* toggle(UserDefaults& d, const char* title, const char* key, bool fallback, bool lockable) {
    auto* box = new QCheckBox(tr(title));
    auto stored = d.object(key);
    box->setChecked(stored ? d.boolean(key) : fallback);
    box->setEnabled(!(lockable && d.isForced(key)));
    QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { (void)d.set(key, on); });
    return box;
}
}  // namespace

QWidget* makeManagedNote() {
    auto* row = new QWidget;
    row->setObjectName("managedNote");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* lock = new QLabel;
    lock->setPixmap(QIcon::fromTheme("changes-prevent").pixmap(12, 12));
    layout->addWidget(lock);
    layout->addWidget(makeCaption(text::localized(kManagedNoteText)), 1);
    return row;
}

AccessListEditor::AccessListEditor(UserDefaults& defaults, std::string key, std::string placeholder,
                                   std::function<std::string(std::string_view)> normalize, QWidget* parent)
    : QWidget(parent), defaults_(defaults), key_(std::move(key)), normalize_(std::move(normalize)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rows_ = new QVBoxLayout;
    layout->addLayout(rows_);
    if (defaults_.isForced(key_)) {
        layout->addWidget(makeManagedNote());
    } else {
        auto* input = new QHBoxLayout;
        field_ = new QLineEdit;
        field_->setPlaceholderText(qs(placeholder));
        field_->setAccessibleName(tr("Add"));
        addButton_ = new QPushButton(tr("Add"));
        addButton_->setEnabled(false);
        input->addWidget(field_, 1);
        input->addWidget(addButton_);
        layout->addLayout(input);
        connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
            addButton_->setEnabled(!normalize_(text.toStdString()).empty());
        });
        connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
        connect(addButton_, &QPushButton::clicked, this, [this] { add(); });
    }
    load();
}

void AccessListEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void AccessListEditor::load() {
    entries_ = defaults_.stringArray(key_).value_or(std::vector<std::string>{});
    showRows();
}

void AccessListEditor::showRows() {
    clearLayout(rows_);
    bool forced = defaults_.isForced(key_);
    bool domains = key_ == "allowedTeamDomains";
    for (const auto& entry : entries_) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        bool id = !domains && AccessSettings::isIDEntry(entry);
        auto* symbol = new QLabel;
        symbol->setObjectName(domains ? "checkmark.seal" : id ? "desktopcomputer" : "network");
        symbol->setPixmap(QIcon::fromTheme(domains ? "security-high" : id ? "computer" : "network-workgroup").pixmap(14, 14));
        layout->addWidget(symbol);
        bool grouped = id && entry.find('*') == std::string::npos;
        auto* text = new QLabel(qs(grouped ? groupedID(entry) : entry));
        text->setObjectName("entry");
        layout->addWidget(text, 1);
        auto* removeButton = new QPushButton(QIcon::fromTheme("list-remove"), QString());
        removeButton->setToolTip(tr("Remove"));
        removeButton->setAccessibleName(tr("Remove"));
        removeButton->setFlat(true);
        removeButton->setEnabled(!forced);
        connect(removeButton, &QPushButton::clicked, this, [this, entry] { remove(entry); });
        layout->addWidget(removeButton);
        rows_->addWidget(row);
    }
}

void AccessListEditor::add() {
    if (!field_) return;
    std::string n = normalize_(field_->text().toStdString());
    field_->clear();
    if (n.empty() || std::find(entries_.begin(), entries_.end(), n) != entries_.end()) return;
    entries_.push_back(n);
    (void)defaults_.set(key_, Json(entries_));
    showRows();
}

void AccessListEditor::remove(const std::string& entry) {
    std::erase(entries_, entry);
    (void)defaults_.set(key_, Json(entries_));
    showRows();
}

AccessSettingsView::AccessSettingsView(UserDefaults& d, std::function<void()> showLog, AccessSections sections,
                                       QWidget* parent)
    : QWidget(parent) {
    auto other = [](const std::function<QWidget*()>& make, const char* title, const char* footer) -> QGroupBox* {
        if (!make) return nullptr;
        auto* box = section(title);
        box->setObjectName(title);
        box->layout()->addWidget(make());
        if (footer) box->layout()->addWidget(makeCaption(text::localized(footer)));
        return box;
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    if (ManagedSettings::anyForced(d)) layout->addWidget(makeManagedNote());

    auto* control = section("Access control");
    auto* mode = new QComboBox;
    mode->setObjectName("accessMode");
    mode->addItem(tr("Everyone (after I accept)"), "everyone");
    mode->addItem(tr("Only IDs on the allow list"), "allowlist");
    bool allowlist = d.string("accessMode") == "allowlist";
    mode->setCurrentIndex(allowlist ? 1 : 0);
    mode->setEnabled(!d.isForced("accessMode"));
    auto* modeRow = new QWidget;
    auto* modeLayout = new QHBoxLayout(modeRow);
    modeLayout->setContentsMargins(0, 0, 0, 0);
    modeLayout->addWidget(new QLabel(tr("Who may connect")));
    modeLayout->addWidget(mode);
    modeLayout->addStretch(1);
    control->layout()->addWidget(modeRow);
    auto* allow = new AccessListEditor(d, "accessAllowlist",
                                       text::localized("ID or IP address, e.g. 123 456 789 or 192.168.1.*"),
                                       AccessSettings::normalizeEntry);
    allow->setObjectName("accessAllowlist");
    allow->setVisible(allowlist);
    control->layout()->addWidget(allow);
    control->layout()->addWidget(makeCaption(text::localized(
        "Also for unattended access. The browser viewer has no ID: allow it by IP address (* is a wildcard).")));
    connect(mode, &QComboBox::activated, mode, [mode, allow, &d](int) {
        std::string value = mode->currentData().toString().toStdString();
        (void)d.set("accessMode", value);
        allow->setVisible(value == "allowlist");
    });
    layout->addWidget(control);

    auto* online = section("Online status");
    online->layout()->addWidget(toggle(d, "Show whether this computer is online", "showOnlineStatus", true, true));
    online->layout()->addWidget(makeCaption(text::localized(
        "Off: address books show this computer as offline, for every technician. Connecting with its ID still works.")));
    layout->addWidget(online);

    if (auto* lan = other(sections.makeLANSection, "In this network",
                          "Technicians in this network connect without the Kestrelon server – encrypted, with a "
                          "security code to compare in the request. They type this computer's address in place of its "
                          "ID. Passwords work only from computers that connected to this one before."))
        layout->addWidget(lan);

    auto* companies = section("Only technicians of these verified companies");
    auto* domains = new AccessListEditor(d, "allowedTeamDomains", text::localized("Domain, e.g. ") + "example-it.com",
                                         AccessSettings::cleanDomain);
    domains->setObjectName("allowedTeamDomains");
    companies->layout()->addWidget(domains);
    companies->layout()->addWidget(makeCaption(text::localized(
        "Empty: every technician may ask. With domains here, only technicians whose company the Kestrelon server "
        "verified for one of them – unattended access too. Requests through this network are refused meanwhile: "
        "they carry no verified company.")));
    layout->addWidget(companies);

    auto* block = section("Block list");
    auto* blocked = new AccessListEditor(d, "accessBlocklist", text::localized("ID or IP address to block"),
                                         AccessSettings::normalizeEntry);
    blocked->setObjectName("accessBlocklist");
    block->layout()->addWidget(blocked);
    block->layout()->addWidget(
        makeCaption(text::localized("Requests from these IDs or addresses are refused without asking you.")));
    layout->addWidget(block);

    if (auto* supporters = other(sections.makeSupportersSection, "Supporters",
                                 "Technicians who invited you with a link. “Unattended” ones connect without asking."))
        layout->addWidget(supporters);
    if (auto* relay = other(sections.makeRelaySection, "Relay",
                            "Sessions of your computers or your team that can't connect directly can go through this "
                            "computer. Only encrypted data passes through it."))
        layout->addWidget(relay);

    auto* log = section("Session log");
    log->layout()->addWidget(toggle(d, "Log support I give (outgoing sessions)", "logOutgoingSessions", true, false));
    log->layout()->addWidget(toggle(d, "Log sessions on this computer (incoming)", "logIncomingSessions", false, true));
    if (showLog) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(makeCaption(text::localized("Synced to the server when you are signed in.")), 1);
        auto* open = new QPushButton(tr("Open Session Log…"));
        connect(open, &QPushButton::clicked, open, [showLog] { showLog(); });
        rowLayout->addWidget(open);
        log->layout()->addWidget(row);
    }
    layout->addWidget(log);
}

}  // namespace kn::ui
