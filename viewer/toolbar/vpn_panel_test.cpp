// The private network's Tools section and panel, per state, on a viewer on fakes.

#include "viewer/toolbar/vpn_panel.h"

#include <gtest/gtest.h>

#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/toolbar/toolbar_fakes.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using Kind = MenuItem::Kind;
using Row = VPNPanel::Row;
using Button = VPNPanel::Button;

VPNNetwork office(bool direct) {
    VPNNetwork n;
    n.name = "Office";
    n.network = *ipv4Value("192.168.1.0");
    n.mapped = *ipv4Value("100.78.0.0");
    n.direct = direct;
    if (!direct) n.indirect = VPNNetwork::Indirect::refused;
    return n;
}

struct VPNView : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<fakes::ToolbarCalls> hooks = std::make_shared<fakes::ToolbarCalls>();
    std::unique_ptr<RemoteToolbar> toolbar;
    void SetUp() override {
        make();
        connected();
        toolbar = std::make_unique<RemoteToolbar>(viewer, hooks);
    }
    void TearDown() override { viewer->stopPrivateNetwork(); }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    void named() {
        RemoteInfo info;
        info.computer = "Desk";
        viewer->session.remoteInfo = info;
    }
};

TEST_F(VPNView, ToolsSectionPerState) {
    auto section = [&] { return toolbar->vpnSection(); };
    // Off: the toggle alone, last in the Tools menu after a separator.
    auto tools = toolbar->toolsMenu();
    ASSERT_GE(tools.size(), 2u);
    EXPECT_EQ(tools[tools.size() - 2].kind, Kind::separator);
    EXPECT_EQ(tools.back().title, "Private Network (VPN, beta)");
    EXPECT_FALSE(tools.back().checked);
    EXPECT_EQ(section().size(), 1u);

    // Starting, with and without the question on the other side; the name is the grouped ID.
    viewer->vpn.state = VPNState::starting();
    EXPECT_EQ(titles(section()), (std::vector<std::string>{"Private Network (VPN, beta)", "Starting…"}));
    EXPECT_TRUE(section()[0].checked);
    viewer->vpn.asking = true;
    EXPECT_EQ(section()[1].title, "Waiting for someone at 123 456 789 to allow it…");
    viewer->vpn.asking = false;

    viewer->vpn.state = VPNState::failed("Desk did not allow the private network.");
    EXPECT_EQ(titles(section()),
              (std::vector<std::string>{"Private Network (VPN, beta)", "Desk did not allow the private network."}));
    EXPECT_FALSE(section()[0].checked);

    // On without networks: explanation, both addresses, "not shared", no devices item.
    named();
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {});
    EXPECT_EQ(titles(section()),
              (std::vector<std::string>{"Private Network (VPN, beta)",
                                        "Only connections to these addresses go through the VPN – everything else uses "
                                        "your own internet connection.",
                                        "This computer: 100.77.0.2", "Desk: 100.77.0.1 (copy)",
                                        "Their network: not shared (only their Mac)"}));

    // A direct network copies itself; a mapped one copies its mapped block and carries its note.
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {office(true)});
    auto m = section();
    findItem(m, "Office: 192.168.1.x")->trigger();
    EXPECT_EQ(fx.board->read().text, "192.168.1.0/24");
    findItem(m, "Devices in Their Network…")->trigger();
    EXPECT_EQ(hooks->calls.back(), "sheet devices");
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {office(false)}, "route exists");
    m = section();
    findItem(m, "Office: 192.168.1.x here 100.78.1.x")->trigger();
    EXPECT_EQ(fx.board->read().text, "100.78.1.0/24");
    findItem(m, "Desk: 100.77.0.1 (copy)")->trigger();
    EXPECT_EQ(fx.board->read().text, "100.77.0.1");
    EXPECT_TRUE(findItem(m, "Another route of this computer covers 192.168.1.x – use 100.78.1.x"));
    EXPECT_FALSE(findItem(m, "Devices in Their Network…"));
    EXPECT_EQ(m.back().title, "Their network can't be reached from here: route exists");
    EXPECT_EQ(toolbar->toolsLabel().title, "VPN");

    // Switching off ends it on both sides; switching on asks.
    m[0].trigger();
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::off);
    EXPECT_EQ(sent(), std::vector<Json>{Json::parse(R"({"t":"vpn","on":false})")});
    section()[0].trigger();
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::starting);
    EXPECT_EQ(sent().at(0)["on"], true);
}

TEST_F(VPNView, PanelPerState) {
    // Showing the panel starts an idle private network, but never retries a failed one.
    viewer->vpn.state = VPNState::failed("no");
    vpnpanel::shown(*viewer);
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::failed);
    auto p = VPNPanel::of(*viewer, false);
    EXPECT_EQ(p.status, VPNPanel::Status::off);
    EXPECT_EQ(p.rows, (std::vector<Row>{{Row::Kind::text, "no", {}}}));
    EXPECT_EQ(p.buttons, (std::vector<Button>{Button::startVPN, Button::close}));
    EXPECT_FALSE(p.note);
    viewer->vpn.state = {};
    p = VPNPanel::of(*viewer, false);
    EXPECT_EQ(p.rows.at(0).text.substr(0, 45), "Connects this computer with 123 456 789 as if");
    vpnpanel::shown(*viewer);
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::starting);

    // Starting: empty content without the question, the note and "End VPN" with "Close" as default.
    p = VPNPanel::of(*viewer, false);
    EXPECT_EQ(p.statusText, "Starting…");
    EXPECT_TRUE(p.rows.empty());
    EXPECT_EQ(p.buttons, (std::vector<Button>{Button::endVPN, Button::close}));
    EXPECT_EQ(p.defaultButton, Button::close);
    EXPECT_EQ(p.note, "It stays on while the session lasts, also with this window closed: turn it off here or in the "
                      "session window's Tools menu.");
    viewer->vpn.asking = true;
    p = VPNPanel::of(*viewer, true);
    EXPECT_EQ(p.statusText, "Waiting for someone at 123 456 789 to allow it…");
    EXPECT_EQ(p.rows.at(0).text,
              "The question is on 123 456 789's screen. The VPN starts as soon as someone there allows it.");
    // Without a screen window: only "End VPN".
    EXPECT_EQ(p.buttons, std::vector<Button>{Button::endVPN});
    EXPECT_EQ(p.note, "Closing this window ends the VPN.");

    // On: addresses, the network rows with the route note, the route error and the explanation.
    named();
    viewer->vpn.asking = false;
    viewer->vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {office(true), office(false)}, "busy");
    p = VPNPanel::of(*viewer, false);
    EXPECT_EQ(p.statusText, "On");
    EXPECT_EQ(p.rows, (std::vector<Row>{
                          {Row::Kind::link, "This computer: 100.77.0.2", "100.77.0.2"},
                          {Row::Kind::link, "Desk: 100.77.0.1 (copy)", "100.77.0.1"},
                          {Row::Kind::link, "Office: 192.168.1.x", "192.168.1.0/24"},
                          {Row::Kind::link, "Office: 192.168.1.x here 100.78.1.x", "100.78.1.0/24"},
                          {Row::Kind::caption, "Another route of this computer covers 192.168.1.x – use 100.78.1.x", {}},
                          {Row::Kind::error, "Their network can't be reached from here: busy", {}},
                          {Row::Kind::text,
                           "Only connections to these addresses go through the VPN – everything else uses your own "
                           "internet connection.",
                           {}},
                      }));
    input->taken();
    vpnpanel::end(*viewer);
    EXPECT_EQ(viewer->vpn.state.kind, VPNState::Kind::off);
    EXPECT_EQ(sent(), std::vector<Json>{Json::parse(R"({"t":"vpn","on":false})")});
}

}  // namespace
}  // namespace kn::test
