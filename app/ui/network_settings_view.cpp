#include "app/ui/network_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/settings/managed_settings.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString loc(const char* english) { return qs(text::localized(english)); }
}  // namespace

LANSettings::LANSettings(UserDefaults& d, LANGatewayControl& gateway, std::function<std::vector<std::string>()> addresses,
                         QWidget* parent)
    : QWidget(parent), defaults_(d), gateway_(gateway), addresses_(std::move(addresses)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* mode = new QComboBox;
    mode->setObjectName("lanMode");
    for (auto [label, value] : {std::pair{"Off", "off"}, std::pair{"On", "on"},
                                std::pair{"Only in this network (not through the server)", "only"}})
        mode->addItem(loc(label), QString(value));
    column->addWidget(new LabeledView(text::localized("Connections in this network"), mode));
    auto check = [&d](const char* title, const char* key, bool fallback) {
        auto* box = new QCheckBox(loc(title));
        box->setObjectName(key);
        auto stored = d.object(key);
        box->setChecked(stored && stored->is_boolean() ? stored->get<bool>() : fallback);
        QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { (void)d.set(key, on); });
        return box;
    };
    auto* visible = check("Visible in this network (computer name and ID)", "lanVisible", false);
    auto* known = check("Only technicians who connected through the Kestrelon server before", "lanKnownTechniciansOnly", true);
    column->addWidget(visible);
    column->addWidget(known);
    auto* onlyNote = makeCaption(text::localized("Technicians elsewhere can't reach this computer by its ID any more."));
    onlyNote->setObjectName("onlyNote");
    column->addWidget(onlyNote);
    auto* addressRow = new QWidget;
    addressRow->setObjectName("addresses");
    auto* addressLine = new QHBoxLayout(addressRow);
    addressLine->setContentsMargins(0, 0, 0, 0);
    addressLine->addWidget(new QLabel(loc("This computer in the network")));
    addressLine->addStretch();
    auto* addressText = new QLabel;
    addressText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLine->addWidget(addressText);
    column->addWidget(addressRow);
    auto* gatewayBox = check("Let computers in this network go online through this computer", "lanGateway", true);
    column->addWidget(gatewayBox);
    column->addWidget(makeCaption(text::localized("Only for Kestrelon's own connections, encrypted end to end – when "
                                                  "their internet is down. On a mobile hotspot, its data plan carries "
                                                  "their sessions.")));
    auto* gatewayStatus = makeCaption("");
    gatewayStatus->setObjectName("gatewayStatus");
    column->addWidget(gatewayStatus);

    refresh_ = [this, mode, visible, known, onlyNote, addressRow, addressText, gatewayBox, gatewayStatus] {
        auto& d = defaults_;
        const bool allowed = ManagedSettings::managedValue(d, ManagedSettings::lanConnections);
        const bool modeForced = d.isForced("lanMode");
        auto stored = d.string("lanMode").value_or("off");
        mode->setCurrentIndex(mode->findData(qs(stored)));
        mode->setEnabled(allowed && !modeForced);
        const bool togglesOpen = allowed && !modeForced && stored != "off";
        visible->setEnabled(togglesOpen && !d.isForced("lanVisible"));
        known->setEnabled(togglesOpen && !d.isForced("lanKnownTechniciansOnly"));
        onlyNote->setVisible(stored == "only");
        auto addresses = stored != "off" && addresses_ ? addresses_() : std::vector<std::string>{};
        std::string joined;
        for (auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
        addressText->setText(qs(joined));
        addressRow->setVisible(!addresses.empty());
        gatewayBox->setEnabled(allowed);
        auto status = gatewayBox->isChecked() ? gateway_.statusText() : std::string();
        gatewayStatus->setText(qs(status));
        gatewayStatus->setVisible(!status.empty());
    };
    QObject::connect(mode, &QComboBox::activated, mode, [this, mode](int) {
        (void)defaults_.set("lanMode", mode->currentData().toString().toStdString());
        refresh();
    });
    QObject::connect(gatewayBox, &QCheckBox::toggled, gatewayBox, [this](bool) {
        gateway_.apply();
        refresh();
    });
    refresh();
}

void LANSettings::refresh() { refresh_(); }

RelaySettings::RelaySettings(UserDefaults& d, RelayNodeControl& relay, QWidget* parent)
    : QWidget(parent), defaults_(d), relay_(relay) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scope = new QComboBox;
    scope->setObjectName("relayScope");
    for (auto s : {RelayState::Scope::off, RelayState::Scope::me, RelayState::Scope::team})
        scope->addItem(qs(NetworkSettings::scopeTitle(s)), static_cast<int>(s));
    scope->setCurrentIndex(scope->findData(static_cast<int>(relay_.currentScope())));
    column->addWidget(new LabeledView(text::localized("Relay for"), scope));
    details_ = new QWidget;
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    auto* stepRow = new QHBoxLayout;
    most_ = new QLabel;
    most_->setObjectName("mostText");
    auto* stepper = new QSpinBox;
    stepper->setObjectName("relayMax");
    stepper->setRange(1, 20);
    count_ = NetworkSettings::relayMostStart(d.integer("relayMaxSessions"));
    stepper->setValue(count_);
    stepRow->addWidget(most_);
    stepRow->addStretch();
    stepRow->addWidget(stepper);
    detailColumn->addLayout(stepRow);
    status_ = makeCaption("");
    status_->setObjectName("relayStatus");
    status_->setWordWrap(true);
    detailColumn->addWidget(status_);
    column->addWidget(details_);
    QObject::connect(scope, &QComboBox::activated, scope, [this, scope](int) {
        relay_.setScope(static_cast<RelayState::Scope>(scope->currentData().toInt()));
        relay_.apply();
        refresh();
    });
    QObject::connect(stepper, &QSpinBox::valueChanged, stepper, [this](int value) { saveMost(value); });
    QPointer<RelaySettings> self = this;
    follow_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [self] {
        if (self) self->refresh();
    });
    refresh();
}

void RelaySettings::saveMost(int value) {
    count_ = NetworkSettings::relayMostStored(value);
    (void)defaults_.set("relayMaxSessions", count_);
    relay_.recheck();
    refresh();
}

void RelaySettings::refresh() {
    details_->setVisible(relay_.currentScope() != RelayState::Scope::off);
    most_->setText(loc("At most ") + QString::number(count_) + loc(" sessions at once"));
    auto state = relay_.state();
    status_->setText(qs(NetworkSettings::relayStatusText(state, relay_.lanAddress())));
    status_->setStyleSheet(NetworkSettings::relayStatusIsWarning(state) ? "color: orange;" : "");
}

}  // namespace kn::ui
