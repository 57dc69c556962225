// The call window's facts as the program reads them from the call handlers' state, and the window's
// buttons and the last call's end acting on that state.

#include "app/host_calls.h"

#include <gtest/gtest.h>

#include "host/dispatch/call_host_fake.h"
#include "host/dispatch/sent_session.h"

namespace kn {
namespace {

struct BareWindow : CustomerCallWindow {
    void show() override {}
    void close() override {}
    void closeRoomChat() override {}
    std::set<std::uint64_t> windowNumbers() const override { return {}; }
    void stateChanged() override {}
};

TEST(HostCallWindowSource, ReadsTheCallStateAndActsOnIt) {
    dispatch::ManualClock clock;
    auto fake = std::make_shared<testing::FakeCallHost>();
    HostControl::Parts parts;
    parts.calls = fake;
    auto control = std::make_shared<HostControl>(ControlDispatcher::Services{}, std::move(parts));
    auto ana = testing::technicianSession("s1", "Ana", ControlledSession::Mode::call);
    ana->connected = true;
    fake->list = {ana};
    HostController::Services services;
    fillHostCallWindow(services, control);
    ASSERT_TRUE(services.callWindowSource && services.makeCallWindow);
    auto& source = *services.callWindowSource;

    control->calls.technicianCamera(ana, true, false);
    control->calls.technicianShare(ana, Json{{"t", "share"}, {"on", true}, {"kind", "window"}, {"title", "Notes"}});
    auto facts = source.session(*ana);
    EXPECT_TRUE(facts.technicianCameraOn && facts.takesCamera && facts.takesShare);
    ASSERT_TRUE(facts.shared);
    EXPECT_EQ(facts.shared->title, "Notes");
    EXPECT_FALSE(facts.technicianCamera);  // not a host session: no received tracks

    // The customer's share shows by its shown title; the end of the calls stops it and clears the problems.
    control->calls.customerShareTarget = hostside::ShareCandidate{};
    control->calls.customerCameraProblem = "No camera found.";
    EXPECT_EQ(source.call().sharing, "Entire Screen");
    EXPECT_EQ(source.call().cameraProblem, "No camera found.");
    source.stopShare();
    source.clearProblems();
    EXPECT_FALSE(source.call().sharing);
    EXPECT_FALSE(source.call().cameraProblem);

    // The epoch of calls without a group id goes, unless a successor plan is held.
    control->calls.groupEpochs = {{"", 3}, {"g", 2}};
    control->calls.successorPlan = HubPlan{};
    source.forgetLoneCallEpoch();
    EXPECT_EQ(control->calls.groupEpochs.size(), 2u);
    control->calls.successorPlan.reset();
    source.forgetLoneCallEpoch();
    EXPECT_EQ(control->calls.groupEpochs, (std::map<std::string, int>{{"g", 2}}));

    // The window's buttons reach the call; with the control gone they do nothing.
    BareWindow window;
    source.connect(window);
    window.onHand(true);
    EXPECT_EQ(ana->types().back(), "call-hand");
    window.onEnd();
    EXPECT_EQ(fake->events.back(), "end s1");
    control.reset();
    window.onHand(false);
    EXPECT_FALSE(window.currentCamera());
}

}  // namespace
}  // namespace kn
