#pragma once
// The "Time & Cost" pane: what the tray shows of the session in front, the default hourly rate, the
// currency and the billing step. Every control writes its setting at once.

#include <QWidget>
#include <functional>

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

}  // namespace kn::ui
