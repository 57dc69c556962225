#include "app/ui/security_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/settings/managed_settings.h"
#include "app/ui/access_settings_view.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "app/ui/settings_model.h"
#include "host/permissions/unattended_access.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace SecurityPane {

std::vector<int> selectedDays(const std::optional<std::string>& daysText) {
    return UnattendedHours::parseDays(daysText).value_or(std::vector<int>{1, 2, 3, 4, 5});
}

std::string toggledDays(const std::optional<std::string>& daysText, int day) {
    auto days = selectedDays(daysText);
    if (auto it = std::find(days.begin(), days.end(), day); it != days.end()) days.erase(it);
    else days.push_back(day);
    std::sort(days.begin(), days.end());
    std::string out;
    for (int d : days) out += (out.empty() ? "" : ",") + std::to_string(d);
    return out;
}

int shownMinutes(const std::optional<std::string>& text, int fallback) {
    return UnattendedHours::parseTime(text).value_or(fallback);
}

std::string timeText(int minutes) { return fmt::format("{:02d}:{:02d}", (minutes / 60) % 24, minutes % 60); }

std::string printGrantsText(std::size_t computers) {
    if (computers == 1) return text::localized("1 computer prints here without asking");
    return std::to_string(computers) + text::localized(" computers print here without asking");
}

std::string knownKeysText(std::size_t hosts, std::size_t technicians) {
    return fmt::format("Known computers: {} · known technicians: {}", hosts, technicians);
}

}  // namespace SecurityPane

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString loc(const char* english) { return qs(text::localized(english)); }

QLabel* caption(const char* text) {
    auto* label = makeCaption(text::localized(text));
    label->setWordWrap(true);
    return label;
}

void add(QGroupBox* box, QWidget* row) { box->layout()->addWidget(row); }

QComboBox* picker(UserDefaults& d, const char* key, const char* fallback,
                  std::vector<std::pair<const char*, const char*>> choices) {
    auto* combo = new QComboBox;
    combo->setObjectName(key);
    for (auto& [label, value] : choices) combo->addItem(loc(label), QString(value));
    // A stored value that is none of the choices leaves the picker without a choice.
    combo->setCurrentIndex(combo->findData(qs(d.string(key).value_or(fallback))));
    combo->setEnabled(!d.isForced(key));
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, &d, key](int) { (void)d.set(key, combo->currentData().toString().toStdString()); });
    return combo;
}

QCheckBox* toggle(UserDefaults& d, const char* title, const char* key, bool fallback) {
    auto* box = new QCheckBox(loc(title));
    box->setObjectName(key);
    auto stored = d.object(key);
    box->setChecked(stored && stored->is_boolean() ? stored->get<bool>() : fallback);
    box->setEnabled(!d.isForced(key));
    QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { (void)d.set(key, on); });
    return box;
}

QGroupBox* section(const char* title, QWidget* content, const char* footer = nullptr) {
    auto* box = makeSettingsSection(text::localized(title));
    add(box, content);
    if (footer) add(box, caption(footer));
    return box;
}

// The days of the user's week as buttons, and the two times.
QWidget* hoursEditor(UserDefaults& d) {
    auto* editor = new QWidget;
    auto* column = new QVBoxLayout(editor);
    column->setContentsMargins(0, 0, 0, 0);
    const bool locked = UnattendedHours::hoursManaged(d) || !ManagedSettings::managedValue(d, ManagedSettings::unattendedAccess);
    auto* on = new QCheckBox(loc("Only at certain times"));
    on->setObjectName("unattendedHoursOn");
    on->setChecked(d.boolean("unattendedHoursOn"));
    on->setEnabled(!locked);
    column->addWidget(on);
    auto* details = new QWidget;
    auto* detailColumn = new QVBoxLayout(details);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    auto* dayRow = new QHBoxLayout;
    dayRow->setSpacing(4);
    auto names = text::shortWeekdayNames();
    int first = text::firstWeekday();
    std::vector<std::pair<int, QPushButton*>> buttons;
    for (int p = 0; p < 7; ++p) {
        auto [day, name] = UnattendedHours::weekday(p, first, names);
        auto* b = new QPushButton(qs(name));
        b->setObjectName(qs("day" + std::to_string(day)));
        b->setCheckable(true);
        b->setMinimumWidth(34);
        b->setEnabled(!locked);
        dayRow->addWidget(b);
        buttons.emplace_back(day, b);
    }
    dayRow->addStretch();
    detailColumn->addLayout(dayRow);
    auto showDays = [&d, buttons] {
        auto days = SecurityPane::selectedDays(d.string("unattendedDays"));
        for (auto& [day, b] : buttons) b->setChecked(std::find(days.begin(), days.end(), day) != days.end());
    };
    showDays();
    for (auto& [day, b] : buttons)
        QObject::connect(b, &QPushButton::clicked, b, [&d, day, showDays](bool) {
            (void)d.set("unattendedDays", SecurityPane::toggledDays(d.string("unattendedDays"), day));
            showDays();
        });
    for (auto [title, key, fallback] : {std::tuple{"From", "unattendedFrom", 420}, std::tuple{"Until", "unattendedTo", 1140}}) {
        auto* time = new QTimeEdit;
        time->setObjectName(key);
        time->setDisplayFormat("HH:mm");
        int m = SecurityPane::shownMinutes(d.string(key), fallback);
        time->setTime(QTime(m / 60, m % 60));
        time->setEnabled(!locked);
        QObject::connect(time, &QTimeEdit::timeChanged, time, [&d, key](const QTime& t) {
            (void)d.set(key, SecurityPane::timeText(t.hour() * 60 + t.minute()));
        });
        detailColumn->addWidget(new LabeledView(text::localized(title), time));
    }
    details->setVisible(on->isChecked());
    column->addWidget(details);
    QObject::connect(on, &QCheckBox::toggled, on, [&d, details](bool checked) {
        (void)d.set("unattendedHoursOn", checked);
        details->setVisible(checked);
    });
    return editor;
}

}  // namespace

SecuritySettingsView::SecuritySettingsView(UserDefaults& d, SecurityPaneServices services, QWidget* parent)
    : QWidget(parent), defaults_(d), services_(std::move(services)) {
    auto* form = addPaneForm(this);

    if (ManagedSettings::anyForced(d)) form->addRow(makeManagedNote());
    if (services_.makeProfilesSection)
        form->addRow(section("Permission profiles", services_.makeProfilesSection(),
                             "The connection request starts with one profile – you can pick another there and change "
                             "permissions in the session banner. Each unattended password gives its own profile."));
    if (services_.makePasswordsSection)
        form->addRow(section("Unattended access passwords", services_.makePasswordsSection()));
    form->addRow(section("Times for unattended access", hoursEditor(d),
                         "Outside these times, the person at this computer is asked, as for any other request. This "
                         "applies to unattended access passwords and to supporters; the password in the main window "
                         "always works. This computer's time zone counts."));

    auto* privacy = makeSettingsSection(text::localized("Privacy"));
    hide_ = new QCheckBox(loc("Hide my screen from technicians"));
    hide_->setObjectName("hideScreen");
    QObject::connect(hide_, &QCheckBox::clicked, hide_, [this](bool on) {
        if (services_.setScreenHidden) services_.setScreenHidden(on);
        followHost();
    });
    add(privacy, hide_);
    add(privacy, caption("For passwords and other private things: technicians see black until you show the screen "
                         "again (also in the session banner)."));
    add(privacy, new LabeledView(text::localized("Lock this computer when a session ends"),
                                 picker(d, "lockOnSessionEnd", "locked",
                                        {{"Never", "never"},
                                         {"If it was locked when the session began", "locked"},
                                         {"After unattended sessions", "unattended"},
                                         {"After every session", "always"}})));
    add(privacy, caption("So nobody can use the unlocked computer after the technician has left – important with "
                         "unattended access."));
    add(privacy, toggle(d, "Clear the clipboard when a session ends", "clearClipboardAtEnd", true));
    add(privacy, caption("If it still holds what came from the other computer – a password copied over doesn't stay "
                         "behind."));
    form->addRow(privacy);

    auto* printing = makeSettingsSection(text::localized("Printing"));
    add(printing, toggle(d, "Print jobs from the other computer without asking", "printJobsWithoutAsking", false));
    auto grants = d.dictionary("printJobsWithoutAskingFrom");
    std::size_t remembered = grants && grants->is_object() ? grants->size() : 0;
    if (remembered > 0) {
        auto* row = new QWidget;
        row->setObjectName("printGrants");
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new QLabel(qs(SecurityPane::printGrantsText(remembered))));
        line->addStretch();
        auto* again = new QPushButton(loc("Ask Again"));
        again->setObjectName("askAgain");
        QObject::connect(again, &QPushButton::clicked, row, [&d, row] {
            (void)d.remove("printJobsWithoutAskingFrom");
            row->hide();
        });
        line->addWidget(again);
        add(printing, row);
    }
    add(printing, caption("In a session each side has a Kestrelon printer for the other one: what is printed on it "
                          "comes out on the other computer, after it asked there."));
    form->addRow(printing);

    auto* tunnels = makeSettingsSection(text::localized("TCP tunnels"));
    add(tunnels, new LabeledView(text::localized("Tunnels may reach"),
                                 picker(d, "tunnelScope", "network",
                                        {{"This computer only", "mac"},
                                         {"This computer and its network", "network"},
                                         {"Also the internet", "any"}})));
    add(tunnels, caption("A TCP tunnel lets a technician reach a service through this computer – a router's web page, "
                         "a printer, a NAS. Beyond this computer's network (the internet) only if you choose so."));
    form->addRow(tunnels);

    if (services_.makePrivateNetworkSection)
        form->addRow(section("Private network (VPN)", services_.makePrivateNetworkSection()));

    // Counted once when the pane is made; afterwards only "Forget All" changes them.
    auto* keys = new QWidget;
    auto* keyLine = new QHBoxLayout(keys);
    keyLine->setContentsMargins(0, 0, 0, 0);
    std::size_t hosts = services_.pinnedCount ? services_.pinnedCount("host") : 0;
    std::size_t technicians = services_.pinnedCount ? services_.pinnedCount("technician") : 0;
    auto* counts = new QLabel(qs(SecurityPane::knownKeysText(hosts, technicians)));
    counts->setObjectName("knownKeys");
    keyLine->addWidget(counts);
    keyLine->addStretch();
    auto* forget = new QPushButton(loc("Forget All") + QStringLiteral("…"));
    forget->setObjectName("forgetAll");
    forget->setEnabled(hosts + technicians > 0);
    QObject::connect(forget, &QPushButton::clicked, forget, [this, forget, counts] {
        bool yes = false;
        if (services_.confirmForget) yes = services_.confirmForget(this);
        else {
            QMessageBox box(QMessageBox::Warning, loc("Forget all saved keys?"),
                            loc("Only needed when a computer was reinstalled and Kestrelon refuses it with a security "
                                "warning. The keys are learned again with the next connection."),
                            QMessageBox::Cancel, this);
            auto* act = box.addButton(loc("Forget All"), QMessageBox::DestructiveRole);
            box.setWindowModality(Qt::WindowModal);
            box.exec();
            yes = box.clickedButton() == act;
        }
        if (!yes) return;
        if (services_.forgetAllKeys) services_.forgetAllKeys();
        counts->setText(qs(SecurityPane::knownKeysText(0, 0)));
        forget->setEnabled(false);
    });
    keyLine->addWidget(forget);
    form->addRow(section("End-to-end encryption", keys,
                         "Connections are encrypted between the two computers; the server only forwards them. A "
                         "changed key is refused, so not even a hacked server could listen in."));

    followHost();
    QPointer<SecuritySettingsView> self = this;
    follow_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [self] {
        if (self) self->followHost();
    });
}

void SecuritySettingsView::followHost() {
    bool sessions = services_.hasSessions && services_.hasSessions();
    hide_->setEnabled(sessions);
    hide_->setChecked(services_.screenHidden && services_.screenHidden());
}

}  // namespace kn::ui
