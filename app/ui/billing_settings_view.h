#pragma once
// The "Time & Cost" pane: what the tray shows of the session in front, the default hourly rate, the
// currency and the billing step. Every control writes its setting at once.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "platform/defaults/user_defaults.h"

namespace kn::ui {

struct BillingPaneServices {
    // Whether the signed-in account keeps the rates (a caption only).
    std::function<bool()> billingOnServer;
    // The rate, currency or step changed while the pane is shown.
    std::function<void()> pushBillingDefaults;
};

class BillingSettingsView : public QWidget {
public:
    BillingSettingsView(UserDefaults& defaults, BillingPaneServices services, QWidget* parent = nullptr);

private:
    std::vector<UserDefaults::Observation> observations_;
};

// A computer's or group's own rate for the address-book editors: empty means none of its own, and the
// placeholder tells what applies then.
class RateField : public QWidget {
public:
    RateField(std::optional<double> rate, const std::string& inherited, const std::string& currency,
              std::function<void(std::optional<double>)> changed, QWidget* parent = nullptr);
};

}  // namespace kn::ui
