// Wide colour for the one capture, the sound fan-out and what the customer's voice costs.

#include <gtest/gtest.h>

#include <cstdio>

#include "host/controller/controller_test_support.h"
#include "platform/log/log.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

struct TimedSession : RecordingSession {
    using RecordingSession::RecordingSession;
    std::optional<dispatch::WallTime> connectedSince() const override { return since; }
    std::optional<dispatch::WallTime> since;
};

TEST(WideColors, EveryWatcherMustShowItAfterTheGrace) {
    ControllerFixture f;
    auto& host = f.start();
    auto a = std::make_shared<TimedSession>("a", TechnicianIdentity{}, Mode::screen, true);
    auto b = std::make_shared<TimedSession>("b", TechnicianIdentity{}, Mode::screen, true);
    a->connected = b->connected = true;
    a->wideVideo = true;
    a->since = b->since = dispatch::wallNow();
    host.wideVideo = true;
    host.setSessions({a, b});
    // b has not answered and connected a moment ago: nothing changes yet.
    EXPECT_TRUE(host.wideVideo);
    f.clock.advance(std::chrono::seconds(3));
    host.updateWideColors();
    EXPECT_FALSE(host.wideVideo);
    b->wideVideo = true;
    host.updateWideColors();
    EXPECT_TRUE(host.wideVideo);
    b->wideVideo = false;
    host.updateWideColors();
    EXPECT_FALSE(host.wideVideo);
    b->wideVideo = true;
    host.updateWideColors();
    host.setSessions({});
    EXPECT_FALSE(host.wideVideo);
}

struct FakeOutlet : AudioOutlet {
    bool open = true;
    std::uint64_t buffered = 0;
    std::vector<std::string> sent;
    bool isOpen() const override { return open; }
    std::uint64_t bufferedAmount() const override { return buffered; }
    bool send(const std::string& bytes) override {
        sent.push_back(bytes);
        return true;
    }
};

TEST(SoundFanout, KindsBusyChannelsAndCounts) {
    dispatch::ManualClock clock;
    SoundFanout fan;
    AudioKind opus24{AudioKind::Codec::opus, 24, 960}, opus32{AudioKind::Codec::opus, 32, 960};
    auto plain = std::make_shared<FakeOutlet>(), stamped = std::make_shared<FakeOutlet>(),
         busy = std::make_shared<FakeOutlet>(), closed = std::make_shared<FakeOutlet>(), other = std::make_shared<FakeOutlet>();
    busy->buffered = 6000;
    closed->open = false;
    fan.setListeners({{plain, opus24, false}, {stamped, opus24, true}, {busy, opus24, false},
                      {closed, opus24, false}, {other, opus32, false}});
    std::vector<std::string> lines;
    fan.onCountLine = [&](std::int64_t sent, double seconds, std::int64_t dropped) {
        lines.push_back(std::to_string(sent) + "/" + std::to_string(int(seconds)) + "/" + std::to_string(dropped));
    };
    std::string packet("\x00\x00\x00\x07opus", 8);
    fan.send(packet, opus24, 12.5);
    EXPECT_EQ(plain->sent, std::vector<std::string>{packet});
    EXPECT_TRUE(busy->sent.empty());
    EXPECT_TRUE(closed->sent.empty());
    EXPECT_TRUE(other->sent.empty());  // neither sent nor dropped for it
    EXPECT_EQ(fan.counts().sent, 2);
    EXPECT_EQ(fan.counts().dropped, 2);
    busy->buffered = 5999;  // at the limit it still takes the packet
    fan.send(packet, opus24, 0);
    EXPECT_EQ(busy->sent.size(), 1u);
    EXPECT_EQ(stamped->sent[1], packet);  // no time, no stamp

    // The stamped form read back with Python's struct.
    std::string hex;
    for (unsigned char c : stamped->sent[0]) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    FILE* p = popen(("python3 -c \"import struct,sys; b=bytes.fromhex('" + hex +
                     "'); h,t=struct.unpack('>Id', b[:12]); print(h>>30&1, h&0x3fffffff, t, b[12:].decode())\"").c_str(), "r");
    char out[128] = {};
    ASSERT_TRUE(fgets(out, sizeof out, p));
    pclose(p);
    EXPECT_EQ(std::string(out), "1 7 12.5 opus\n");
    EXPECT_EQ(SoundFanout::stamp("abcd", 1), "abcd");

    clock.advance(std::chrono::seconds(30));
    fan.send(packet, opus24, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "8/30/4");
    EXPECT_EQ(fan.counts().sent, 0);
}

TEST(CustomerVoice, ChargedRate) {
    ControllerFixture f;
    auto& host = f.start();
    auto s = std::make_shared<RecordingSession>("s", TechnicianIdentity{}, Mode::call, true);
    s->wantsVoice = true;
    EXPECT_EQ(host.customerVoiceBitrate(*s), 0);
    host.micOn = true;
    host.micKbps = 24;
    host.micFrames = 960;
    EXPECT_EQ(host.customerVoiceBitrate(*s), 60'800);
    host.micFrames = 60;  // counted as 120
    EXPECT_EQ(host.customerVoiceBitrate(*s), 24'000 + 400 * 736);
    s->wantsVoice = false;
    EXPECT_EQ(host.customerVoiceBitrate(*s), 0);
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

std::vector<Json> typed(RecordingSession& s, const std::string& type) {
    std::vector<Json> out;
    for (auto& m : std::exchange(s.controls, {}))
        if (m["t"] == type) out.push_back(m);
    return out;
}

TEST(CustomerMicrophone, ToldNotedAndLogged) {
    ControllerFixture f;
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) {
        if (line.find("microphone") != std::string_view::npos) lines.emplace_back(line);
    });
    auto& host = f.start();
    SessionLogEntry entry;
    entry.id = "L1";
    f.log->begin(entry);
    auto s = std::make_shared<RecordingSession>("s", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    s->connected = true;
    s->logID = "L1";
    host.setSessions({s});

    // Nobody listens: nothing told, nothing noted, the line written.
    host.micOn = true;
    host.setCustomerMicrophone(std::nullopt, std::nullopt);
    EXPECT_TRUE(typed(*s, "customer-mic").empty());
    EXPECT_EQ(f.log->entries().back().note, "");
    EXPECT_EQ(lines.back(), "Kestrelon host: customer microphone on (switched by the customer)");

    s->wantsVoice = true;
    host.micOn = false;
    host.setCustomerMicrophone(std::string("Bo"), std::nullopt);
    host.setCustomerMicrophone(std::string("Bo"), std::nullopt);  // the same note is kept once
    auto told = typed(*s, "customer-mic");
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], (Json{{"t", "customer-mic"}, {"on", false}, {"by", "Bo"}, {"customer", false},
                             {"processing", false}, {"processingSync", true}}));
    EXPECT_EQ(lines.back(), "Kestrelon host: customer microphone off (switched by a technician)");
    EXPECT_EQ(f.log->entries().back().note, "Microphone switched off by Bo");

    // No microphone: the error and its reason go out; no note.
    host.setCustomerMicrophone(std::nullopt, std::string("No microphone available."));
    told = typed(*s, "customer-mic");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["reason"], "no-microphone");
    EXPECT_EQ(lines.back(), "Kestrelon host: customer microphone off (switched by the customer): No microphone available.");
    EXPECT_EQ(f.log->entries().back().note, "Microphone switched off by Bo");
    log::setObserver(nullptr);
}

// Under an upload limit (this computer's or the viewer's) a session recomputes the voice's share.
TEST(CustomerMicrophone, SessionsUnderALimitRecomputeIt) {
    ControllerFixture f;
    auto& host = f.start();
    auto s = std::make_shared<RecordingSession>("s", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    host.setSessions({s});
    struct Row {
        Json up;
        double viewer;
        int applied;
    } rows[] = {{nullptr, 0, 0}, {-5, 0, 0}, {"fast", 0, 0}, {500000, 0, 1}, {nullptr, 300000, 1}, {500000, 300000, 1}};
    for (const auto& r : rows) {
        if (r.up.is_null()) (void)f.defaults->remove("dataLimitUp");
        else (void)f.defaults->set("dataLimitUp", r.up);
        s->downLimit = r.viewer;
        s->dataLimitsApplied = 0;
        host.setCustomerMicrophone(std::nullopt, std::nullopt);
        EXPECT_EQ(s->dataLimitsApplied, r.applied) << r.up << " " << r.viewer;
    }
}

TEST(CallHold, HeldOnceTakenBackWithTheMicrophone) {
    ControllerFixture f;
    std::vector<bool> switched;
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) {
        if (line.find("call") != std::string_view::npos || line.find("microphone") != std::string_view::npos)
            lines.emplace_back(line);
    });
    auto& host = f.start();
    auto call = std::make_shared<RecordingSession>("c", TechnicianIdentity{}, ControlledSession::Mode::call, true);
    auto screen = std::make_shared<RecordingSession>("s", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    host.setSessions({call, screen});
    host.setCallHold(screen, true, false);  // only calls are held
    EXPECT_FALSE(screen->held);
    host.micOn = true;
    host.setCallHold(call, true, false);
    host.setCallHold(call, true, false);
    EXPECT_EQ(typed(*call, "call-hold"), std::vector<Json>{(Json{{"t", "call-hold"}, {"on", true}})});
    // The microphone went off meanwhile; taking the call back asks to switch it on again — here
    // there is none, which the technicians are told.
    host.micOn = false;
    lines.clear();
    host.setCallHold(call, false, true);
    EXPECT_TRUE(typed(*call, "call-hold").empty());  // silent
    EXPECT_EQ(host.callMicChosen, std::optional<bool>(true));
    EXPECT_EQ(lines, (std::vector<std::string>{"Kestrelon host: a call taken back from hold (not told)",
                                               "Kestrelon host: customer microphone off (switched by the customer): No microphone available."}));
    log::setObserver(nullptr);
}

}  // namespace
}  // namespace kn::testing
