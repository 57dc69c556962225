#pragma once
// The two-factor row of the unattended-access settings and its set-up sheet. The factor is on exactly
// while the keychain holds the secret, so the row always shows what it reads back, never what it meant
// to store.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <string>

#include "host/permissions/unattended_access.h"
#include "platform/keychain/keychain.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace kn::ui {

class TwoFactorSetup : public QDialog {
public:
    TwoFactorSetup(std::string secret, const std::string& hostID, TwoFactorCode& codes, QWidget* parent = nullptr);
    // Accepted once a matching code was typed.
    bool wrong() const { return wrong_; }
    void check();

private:
    std::string secret_;
    TwoFactorCode& codes_;
    QLineEdit* code_;
    QLabel* wrongLabel_;
    QPushButton* turnOn_;
    bool wrong_ = false;
};

class TwoFactorSettings : public QWidget {
public:
    struct Host {
        std::function<std::string()> id;
        std::function<bool()> unattendedEnabled;
    };
    TwoFactorSettings(Keychain& keychain, TwoFactorCode& codes, Host host, QWidget* parent = nullptr);
    bool enabled() const { return enabled_; }
    void refresh();
    void turnOff();
    // Stores a secret the person proved; `enabled` then follows what the keychain reads back.
    void setUpDone(bool matched, const std::string& secret);
    void openSetup();

private:
    Keychain& keychain_;
    TwoFactorCode& codes_;
    Host host_;
    bool enabled_ = false;
    QLabel* caption_;
    QPushButton *turnOff_, *setUp_;
};

}  // namespace kn::ui
