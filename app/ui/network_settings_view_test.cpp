#include "app/ui/network_settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

namespace kn::ui {
namespace {

struct FakeGateway : LANGatewayControl {
    int applies = 0;
    void apply() override { ++applies; }
    std::string statusText() override { return "Computers using it now: 1"; }
};

struct FakeRelay : RelayNodeControl {
    UserDefaults* d = nullptr;
    RelayState now;
    int applies = 0, rechecks = 0;
    RelayState state() override { return now; }
    RelayState::Scope currentScope() override {
        auto s = d->string("relayScope").value_or("off");
        return s == "me" ? RelayState::Scope::me : s == "team" ? RelayState::Scope::team : RelayState::Scope::off;
    }
    void setScope(RelayState::Scope scope) override {
        (void)d->set("relayScope", scope == RelayState::Scope::me ? "me" : scope == RelayState::Scope::team ? "team" : "off");
    }
    void apply() override {
        ++applies;
        now.phase = RelayState::Phase::preparing;
    }
    void recheck() override { ++rechecks; }
    std::optional<std::string> lanAddress() override { return std::nullopt; }
};

struct Folder {
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-network-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    explicit Folder(const std::string& managed = "") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        if (!managed.empty()) std::ofstream(dir / "managed" / "org.json") << managed;
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    ~Folder() { std::filesystem::remove_all(dir); }
};

TEST(LANSection, LocksFollowTheModeAndTheOrganisation) {
    {
        Folder f;
        FakeGateway gateway;
        std::vector<std::string> addresses;
        LANSettings view(*f.defaults, gateway, [&] { return addresses; });
        // Off: both toggles locked, no address row, no note; the gateway stays usable.
        EXPECT_FALSE(view.findChild<QCheckBox*>("lanVisible")->isEnabled());
        EXPECT_FALSE(view.findChild<QCheckBox*>("lanKnownTechniciansOnly")->isEnabled());
        EXPECT_TRUE(view.findChild<QCheckBox*>("lanKnownTechniciansOnly")->isChecked());
        EXPECT_TRUE(view.findChild<QWidget*>("addresses")->isHidden());
        EXPECT_TRUE(view.findChild<QLabel*>("onlyNote")->isHidden());
        EXPECT_TRUE(view.findChild<QCheckBox*>("lanGateway")->isEnabled());
        auto* mode = view.findChild<QComboBox*>("lanMode");
        mode->setCurrentIndex(mode->findData("only"));
        Q_EMIT mode->activated(mode->currentIndex());
        EXPECT_EQ(f.defaults->string("lanMode"), "only");
        EXPECT_TRUE(view.findChild<QCheckBox*>("lanVisible")->isEnabled());
        EXPECT_FALSE(view.findChild<QLabel*>("onlyNote")->isHidden());
        EXPECT_TRUE(view.findChild<QWidget*>("addresses")->isHidden());  // no private address
        addresses = {"192.168.1.20", "10.0.0.4"};
        view.refresh();
        EXPECT_FALSE(view.findChild<QWidget*>("addresses")->isHidden());
        view.findChild<QCheckBox*>("lanGateway")->setChecked(false);
        EXPECT_EQ(gateway.applies, 1);
        EXPECT_FALSE(f.defaults->boolean("lanGateway"));
    }
    {
        Folder f(R"({"allowLANConnections": false})");
        (void)f.defaults->set("lanMode", "on");
        FakeGateway gateway;
        LANSettings view(*f.defaults, gateway, [] { return std::vector<std::string>{}; });
        for (const char* name : {"lanVisible", "lanKnownTechniciansOnly", "lanGateway"})
            EXPECT_FALSE(view.findChild<QCheckBox*>(name)->isEnabled()) << name;
        EXPECT_FALSE(view.findChild<QComboBox*>("lanMode")->isEnabled());
    }
}

TEST(RelaySection, ScopeStepperAndStatus) {
    Folder f;
    FakeRelay relay;
    relay.d = f.defaults.get();
    RelaySettings view(*f.defaults, relay);
    auto* details = view.findChild<QSpinBox*>("relayMax")->parentWidget();
    EXPECT_TRUE(details->isHidden());
    auto* scope = view.findChild<QComboBox*>("relayScope");
    EXPECT_EQ(scope->itemText(1), "My computers");
    scope->setCurrentIndex(2);
    Q_EMIT scope->activated(2);
    EXPECT_EQ(f.defaults->string("relayScope"), "team");
    EXPECT_EQ(relay.applies, 1);
    EXPECT_FALSE(details->isHidden());
    EXPECT_EQ(view.findChild<QSpinBox*>("relayMax")->value(), 3);
    EXPECT_EQ(view.findChild<QLabel*>("mostText")->text(), "At most 3 sessions at once");
    EXPECT_EQ(view.findChild<QLabel*>("relayStatus")->text(), "Getting the relay ready…");
    view.findChild<QSpinBox*>("relayMax")->setValue(25);
    EXPECT_EQ(f.defaults->integer("relayMaxSessions"), 20);
    EXPECT_GE(relay.rechecks, 1);
    relay.now.phase = RelayState::Phase::running;
    relay.now.server = RelayState::ServerView{false, true, 0};
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_NE(view.findChild<QLabel*>("relayStatus")->text().indexOf("to this computer."), -1);
    EXPECT_NE(view.findChild<QLabel*>("relayStatus")->styleSheet().indexOf("orange"), -1);
}

}  // namespace
}  // namespace kn::ui
