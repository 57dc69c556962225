#include "app/ui/billing_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QDoubleValidator>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QVBoxLayout>

#include "app/settings/session_cost.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "app/ui/settings_model.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString loc(const char* english) { return qs(text::localized(english)); }
void add(QGroupBox* box, QWidget* row) { box->layout()->addWidget(row); }
}  // namespace

BillingSettingsView::BillingSettingsView(UserDefaults& d, BillingPaneServices services, QWidget* parent)
    : QWidget(parent) {
    auto* form = addPaneForm(this);

    auto* bar = makeSettingsSection(text::localized("Menu bar"));
    auto toggle = [&d](const char* title, const char* key) {
        auto* box = new QCheckBox(loc(title));
        box->setObjectName(key);
        box->setChecked(d.boolean(key));
        QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { (void)d.set(key, on); });
        return box;
    };
    auto* time = toggle("Show how long the session has been connected", "menuBarShowsTime");
    auto* seconds = toggle("With seconds", "menuBarShowsSeconds");
    auto* cost = toggle("Show what the session costs", "menuBarShowsCost");
    // Without the time the other two keep their values but cannot be changed.
    auto follow = [time, seconds, cost] {
        seconds->setEnabled(time->isChecked());
        cost->setEnabled(time->isChecked());
    };
    follow();
    QObject::connect(time, &QCheckBox::toggled, time, follow);
    for (auto* b : {time, seconds, cost}) add(bar, b);
    add(bar, makeCaption(text::localized("While you give support, the tray shows the session in front.")));
    form->addRow(bar);

    auto* rate = makeSettingsSection(text::localized("Hourly rate"));
    auto* field = new QLineEdit;
    field->setObjectName("hourlyRate");
    field->setPlaceholderText(loc("None"));
    auto* validator = new QDoubleValidator(0, 1e9, 2, field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    field->setValidator(validator);
    double stored = d.doubleValue("hourlyRate");
    if (stored > 0) field->setText(QLocale().toString(stored, 'f', QLocale::FloatingPointShortest));
    QObject::connect(field, &QLineEdit::textEdited, field, [&d, field](const QString& text) {
        bool ok = false;
        double value = QLocale().toDouble(text, &ok);
        if (text.trimmed().isEmpty()) (void)d.set("hourlyRate", 0.0);
        else if (ok) (void)d.set("hourlyRate", value);
    });
    add(rate, new LabeledView(text::localized("Default rate"), field));

    auto* currency = new QComboBox;
    currency->setObjectName("currency");
    for (const auto& [code, name] : SessionCost::currencyChoices()) currency->addItem(qs(code + " – " + name), qs(code));
    currency->setCurrentIndex(currency->findData(qs(SessionCost::currency(d))));
    QObject::connect(currency, &QComboBox::activated, currency,
                     [&d, currency](int) { (void)d.set("currency", currency->currentData().toString().toStdString()); });
    add(rate, new LabeledView(text::localized("Currency"), currency));

    auto* step = new QComboBox;
    step->setObjectName("billingIncrement");
    for (int minutes : SessionCost::kSteps) step->addItem(qs(SessionCost::stepText(minutes)), minutes);
    step->setCurrentIndex(step->findData(static_cast<int>(d.integer("billingIncrement"))));
    QObject::connect(step, &QComboBox::activated, step,
                     [&d, step](int) { (void)d.set("billingIncrement", step->currentData().toInt()); });
    add(rate, new LabeledView(text::localized("Billing step"), step));
    add(rate, makeCaption(text::localized("Each session is rounded up to the step: with 15 minutes, a session of 20 "
                                          "minutes counts as 30. Groups can have their own step.")));
    bool onServer = services.billingOnServer && services.billingOnServer();
    auto* where = makeCaption(text::localized(
        onServer ? "Groups and computers can have their own rate (address book: Edit Group…, Edit…). Everything is "
                   "saved in your account: the same on every computer you sign in on, and on the website."
                 : "Groups and computers can have their own rate (address book: Edit Group…, Edit…). Rates are kept "
                   "on this computer."));
    where->setObjectName("rateCaption");
    add(rate, where);
    form->addRow(rate);

    if (services.pushBillingDefaults)
        for (const char* key : {"hourlyRate", "currency", "billingIncrement"})
            observations_.push_back(d.observe(key, services.pushBillingDefaults));
}

RateField::RateField(std::optional<double> rate, const std::string& inherited, const std::string& currency,
                     std::function<void(std::optional<double>)> changed, QWidget* parent)
    : QWidget(parent) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* field = new QLineEdit;
    field->setObjectName("rate");
    field->setAccessibleName(loc("Hourly rate"));
    field->setPlaceholderText(qs(inherited));
    auto* validator = new QDoubleValidator(0, 1e9, 2, field);
    validator->setNotation(QDoubleValidator::StandardNotation);
    field->setValidator(validator);
    if (rate) field->setText(QLocale().toString(*rate, 'f', QLocale::FloatingPointShortest));
    QObject::connect(field, &QLineEdit::textEdited, field, [changed = std::move(changed)](const QString& text) {
        bool ok = false;
        double value = QLocale().toDouble(text, &ok);
        if (!changed) return;
        if (text.trimmed().isEmpty()) changed(std::nullopt);
        else if (ok) changed(value);
    });
    line->addWidget(field);
    auto* code = new QLabel(qs(currency));
    code->setForegroundRole(QPalette::PlaceholderText);
    line->addWidget(code);
}

}  // namespace kn::ui
