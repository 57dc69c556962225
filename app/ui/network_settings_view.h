#pragma once
// The access pane's sections "In this network" and "Relay": direct connections inside the local network
// and the gateway through this computer, and for whom this computer relays sessions with the relay's
// status. Every control writes its setting at once.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/settings/network_settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

class QLabel;

namespace kn::ui {

class LANSettings : public QWidget {
public:
    // addresses: this computer's private IPv4 addresses on active interfaces.
    LANSettings(UserDefaults& defaults, LANGatewayControl& gateway, std::function<std::vector<std::string>()> addresses,
                QWidget* parent = nullptr);
    void refresh();

private:
    UserDefaults& defaults_;
    LANGatewayControl& gateway_;
    std::function<std::vector<std::string>()> addresses_;
    std::function<void()> refresh_;
};

class RelaySettings : public QWidget {
public:
    RelaySettings(UserDefaults& defaults, RelayNodeControl& relay, QWidget* parent = nullptr);
    // Shows the relay's published state again (the section does so each second).
    void refresh();
    void saveMost(int value);

private:
    UserDefaults& defaults_;
    RelayNodeControl& relay_;
    QWidget* details_ = nullptr;
    QLabel *most_ = nullptr, *status_ = nullptr;
    int count_ = 3;
    dispatch::RepeatingTimer follow_;
};

}  // namespace kn::ui
