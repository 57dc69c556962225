// The set-up window over a stand-in controller and stand-in devices: what it lists and when it looks
// again, and the virtual devices' section through its set-up states.

#include "host/permissions/ui/permission_setup_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace kn::ui {
namespace {

using namespace std::chrono_literals;

struct FakeDevices final : VirtualDevices {
    bool camera = true, microphone = true, micIsReady = false, cameraFound = false;
    int cameraLooks = 0, micInstalls = 0;
    std::optional<dispatch::TimePoint> readyAt;
    std::function<void(CameraReport)> cameraReport;
    std::function<void(MicrophoneOutcome)> micDone;

    bool cameraAvailable() override { return camera; }
    bool microphoneAvailable() override { return microphone; }
    bool microphoneReady() override { return micIsReady; }
    bool findCamera() override {
        ++cameraLooks;
        return cameraFound;
    }
    std::optional<dispatch::TimePoint> cameraReadyAt() override { return readyAt; }
    void activateCamera(std::function<void(CameraReport)> report) override { cameraReport = std::move(report); }
    void installMicrophone(std::function<void(MicrophoneOutcome)> done) override {
        if (micIsReady) return done({true, std::nullopt});
        ++micInstalls;
        micDone = std::move(done);
    }
    std::string problemText(const std::string& code) override { return code == "x" ? "It failed." : code; }
};

struct Host {
    PermissionFacts facts;
    bool gone = false;
    int rechecks = 0;
    std::vector<Permission> asked;
    PermissionHost view() {
        return {[this]() -> std::optional<PermissionFacts> {
                    if (gone) return std::nullopt;
                    return facts;
                },
                [this](Permission p) { asked.push_back(p); },
                [this] {
                    ++rechecks;
                    facts.checking = true;
                }};
    }
};

QPushButton* allowButton(QWidget* root, const std::string& row) {
    auto* r = root->findChild<QWidget*>(QString::fromStdString(row));
    return r ? r->findChild<QPushButton*>("allow") : nullptr;
}

TEST(PermissionTexts, NamesAndTheMissingNotice) {
    EXPECT_EQ(systemName(Permission::screen), "Screen Recording");
    EXPECT_EQ(systemName(Permission::accessibility), "Accessibility");
    EXPECT_EQ(purpose(Permission::accessibility), "So technicians can use the mouse and keyboard.");
    EXPECT_EQ(symbolName(Permission::fullDisk), "internaldrive.fill");
    EXPECT_EQ(tint(Permission::fullDisk).blue, 0.60);
    EXPECT_EQ(missingPermissionsText(false, false), "Screen Recording, Accessibility");
    EXPECT_EQ(missingPermissionsText(true, false), "Accessibility");
    EXPECT_EQ(missingPermissionsText(false, true), "Screen Recording");
    EXPECT_EQ(missingPermissionsText(true, true), "");
}

TEST(PermissionSetup, CurrentPermissionAndLookingAgain) {
    PermissionFacts none{false, false, true, false, false};
    PermissionFacts screenOnly{true, false, true, false, false};
    PermissionFacts both{true, true, true, false, false};
    EXPECT_EQ(currentPermission(std::nullopt, none), Permission::screen);
    EXPECT_EQ(currentPermission(std::nullopt, screenOnly), Permission::accessibility);
    EXPECT_EQ(currentPermission(std::nullopt, both), Permission::screen);
    EXPECT_EQ(currentPermission(Permission::accessibility, both), Permission::accessibility);
    EXPECT_TRUE(requiredMissing(screenOnly));
    EXPECT_FALSE(requiredMissing(both));

    Host host;
    becameActive(host.view());  // screen missing, no look running
    EXPECT_EQ(host.rechecks, 1);
    becameActive(host.view());  // the look still runs
    EXPECT_EQ(host.rechecks, 1);
    host.facts = both;
    becameActive(host.view());
    host.gone = true;
    host.facts = none;
    becameActive(host.view());
    EXPECT_EQ(host.rechecks, 1);
}

TEST(PermissionSetup, RowsFooterAndKeys) {
    dispatch::ManualClock clock;
    Host host;
    FakeDevices devices;
    devices.camera = devices.microphone = false;
    PermissionSetupDialog dialog(host.view(), &devices);
    dialog.show();
    auto* view = dialog.view();
    EXPECT_FALSE(view->showsDevices());
    EXPECT_EQ(dialog.findChild<QToolButton*>("extras"), nullptr);
    EXPECT_TRUE(dialog.findChild<QPushButton*>("later")->isVisible());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("done")->isVisible());
    EXPECT_EQ(view->current(), Permission::screen);

    // Pointing at the accessibility row shows it; its button asks the controller.
    auto* row = dialog.findChild<QWidget*>("row-Accessibility");
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(row, &enter);
    EXPECT_EQ(view->current(), Permission::accessibility);
    EXPECT_EQ(dialog.findChild<QLabel*>("currentName")->text(), "Accessibility");
    QTest::mouseClick(allowButton(&dialog, "row-Screen Recording"), Qt::LeftButton);
    EXPECT_EQ(host.asked, std::vector<Permission>{Permission::screen});
    EXPECT_EQ(view->current(), Permission::screen);

    // Return does nothing while a required permission is missing.
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());

    host.facts = {true, true, true, false, false};
    view->refresh();
    EXPECT_FALSE(allowButton(&dialog, "row-Screen Recording")->isVisible());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("later")->isVisible());
    EXPECT_TRUE(dialog.findChild<QPushButton*>("done")->isVisible());
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(&dialog, Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
}

TEST(PermissionSetup, ShowTwiceKeepsOneWindow) {
    dispatch::ManualClock clock;
    Host host;
    auto& shared = PermissionSetupWindow::shared();
    auto fake = std::make_unique<FakeDevices>();
    fake->camera = fake->microphone = false;
    shared.setDevices(std::move(fake));
    EXPECT_FALSE(shared.shownThisLaunch());
    shared.show(host.view());
    auto* first = shared.window();
    ASSERT_NE(first, nullptr);
    shared.show(host.view());
    EXPECT_EQ(shared.window(), first);
    EXPECT_TRUE(shared.shownThisLaunch());
    // The window follows the controller within a second.
    host.facts = {true, true, true, false, false};
    clock.advance(1s);
    EXPECT_TRUE(first->findChild<QPushButton*>("done")->isVisible());
    first->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(shared.window(), nullptr);
    EXPECT_TRUE(shared.shownThisLaunch());
}

TEST(DeviceSection, OneRowWithoutDividerAndTheMicrophone) {
    dispatch::ManualClock clock;
    Host host;
    FakeDevices devices;
    devices.camera = false;
    PermissionSetupDialog dialog(host.view(), &devices);
    auto* view = dialog.view();
    ASSERT_TRUE(view->showsDevices());
    EXPECT_EQ(dialog.findChild<QWidget*>("Kestrelon Camera"), nullptr);
    auto* mic = dialog.findChild<QWidget*>("Kestrelon Microphone");
    ASSERT_NE(mic, nullptr);
    auto* setup = view->deviceSetup();
    QTest::mouseClick(mic->findChild<QPushButton*>("allow"), Qt::LeftButton);
    EXPECT_EQ(setup->busy, DeviceSetup::Device::microphone);
    devices.micIsReady = true;
    devices.micDone({false, std::nullopt});
    EXPECT_FALSE(setup->busy);
    EXPECT_TRUE(setup->micReady);
    // Ready since the last look: pressing again only looks.
    devices.micIsReady = false;
    setup->refresh();
    devices.micIsReady = true;
    setup->installMicrophone();
    EXPECT_EQ(devices.micInstalls, 1);
    EXPECT_TRUE(setup->micReady);
}

TEST(DeviceSection, CameraStatesPollingAndProblems) {
    dispatch::ManualClock clock;
    FakeDevices devices;
    auto setup = DeviceSetup::make(devices);
    setup->refresh();
    EXPECT_FALSE(setup->cameraReady);

    setup->installCamera();
    EXPECT_EQ(setup->busy, DeviceSetup::Device::camera);
    devices.cameraReport({VirtualDevices::CameraState::activating, {}});
    EXPECT_EQ(setup->busy, DeviceSetup::Device::camera);
    devices.cameraReport({VirtualDevices::CameraState::approval, {}});
    EXPECT_TRUE(setup->cameraWaiting);
    EXPECT_FALSE(setup->busy);

    devices.cameraReport({VirtualDevices::CameraState::failed, "x"});
    EXPECT_EQ(setup->problem, "It failed.");
    EXPECT_FALSE(setup->cameraWaiting);
    setup->refresh();
    EXPECT_EQ(setup->problem, "It failed.");  // stays through looks
    setup->installMicrophone();
    EXPECT_FALSE(setup->problem);  // goes with the next press
    devices.micDone({false, std::string("y")});
    EXPECT_EQ(setup->problem, "y");  // a code without a sentence is shown as it is

    // Ready reported, but the device not there yet: ready for 15 s, then not.
    devices.readyAt = clock.now();
    devices.cameraReport({VirtualDevices::CameraState::ready, {}});
    EXPECT_TRUE(setup->cameraReady);
    clock.advance(14s);
    setup->refresh();
    EXPECT_TRUE(setup->cameraReady);
    clock.advance(1s);
    setup->refresh();
    EXPECT_FALSE(setup->cameraReady);

    // A completion after the window's state is gone is dropped.
    auto report = devices.cameraReport;
    setup.reset();
    report({VirtualDevices::CameraState::ready, {}});
}

TEST(DeviceSection, WaitingCameraIsLookedAtEveryTwoSeconds) {
    dispatch::ManualClock clock;
    Host host;
    FakeDevices devices;
    PermissionSetupDialog dialog(host.view(), &devices);
    auto* setup = dialog.view()->deviceSetup();
    int looks = devices.cameraLooks;
    clock.advance(4s);
    EXPECT_EQ(devices.cameraLooks, looks);  // nothing waits
    setup->installCamera();
    devices.cameraReport({VirtualDevices::CameraState::approval, {}});
    looks = devices.cameraLooks;
    clock.advance(4s);
    EXPECT_EQ(devices.cameraLooks, looks + 2);
    devices.cameraFound = true;
    clock.advance(2s);
    EXPECT_TRUE(setup->cameraReady);
    EXPECT_FALSE(setup->cameraWaiting);
    auto* camera = dialog.findChild<QWidget*>("Kestrelon Camera");
    EXPECT_FALSE(camera->findChild<QWidget*>("allowed")->isHidden());
    EXPECT_TRUE(camera->findChild<QPushButton*>("allow")->isHidden());
}

}  // namespace
}  // namespace kn::ui
