// The send path: the two holds, the readiness gate, numbering, the own link first, the recent-input
// memory and the encodings, on fake channels, a fake own link and the manual clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <span>

#include "platform/compress/compress.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

struct SendPath : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

ViewerOwnLink::Flags carrying() { return {.ready = true, .peerReady = true, .holds = false, .carrying = true}; }
ViewerOwnLink::Flags standingBy() { return {.ready = true, .peerReady = true, .holds = true, .carrying = false}; }

TEST_F(SendPath, RoutesEachMessageAsItsClassAndTheSessionSay) {
    struct Case {
        const char* name;
        std::function<void(SendPath&)> setUp;
        Json message;
        std::size_t onInput, onOwn, heldTyping, heldPaste;
    };
    const Json key{{"t", "key"}, {"code", "KeyA"}, {"down", true}};
    const Json clipboard{{"t", "clipboard"}, {"text", "x"}};
    auto pinnedConnected = [](SendPath& f) {
        pinHost("123456789");
        f.connected();
    };
    std::vector<Case> cases{
        {"typing, pinned key, connected: held", pinnedConnected, key, 0, 0, 1, 0},
        {"typing, no pinned key, connected: sent", [](SendPath& f) { f.connected(); }, key, 1, 0, 0, 0},
        {"typing, pinned key, connecting: sent", [](SendPath&) { pinHost("123456789"); }, key, 1, 0, 0, 0},
        {"typing, pinned key, reconnecting, input closed: dropped",
         [](SendPath& f) {
             pinHost("123456789");
             f.viewer->setPhase({Kind::reconnecting});
             f.input->open = false;
         },
         key, 0, 0, 0, 0},
        {"typing, pinned key, proven: sent",
         [&](SendPath& f) {
             pinnedConnected(f);
             f.viewer->security.hostProved = true;
         },
         key, 1, 0, 0, 0},
        {"key behind a pending paste, unproven host: paste hold",
         [&](SendPath& f) {
             pinnedConnected(f);
             f.viewer->paste.pendingPasteMods = std::map<std::string, bool>{};
         },
         key, 0, 0, 0, 1},
        {"clipboard behind a pending paste: typing hold",
         [&](SendPath& f) {
             pinnedConnected(f);
             f.viewer->paste.pendingPasteMods = std::map<std::string, bool>{};
         },
         clipboard, 0, 0, 1, 0},
        {"input closed outside call mode: dropped", [](SendPath& f) { f.input->open = false; }, key, 0, 0, 0, 0},
        {"own link carrying: own link",
         [](SendPath& f) {
             f.fx.own->state = carrying();
             f.viewer->own.ownLink = f.fx.own;
         },
         key, 0, 1, 0, 0},
        {"own link carrying, input closed: own link",
         [](SendPath& f) {
             f.fx.own->state = carrying();
             f.viewer->own.ownLink = f.fx.own;
             f.input->open = false;
         },
         key, 0, 1, 0, 0},
        {"own link standing by: input",
         [](SendPath& f) {
             f.fx.own->state = standingBy();
             f.viewer->own.ownLink = f.fx.own;
         },
         key, 1, 0, 0, 0},
        {"own link carrying, 1,024-byte message: input",
         [](SendPath& f) {
             f.fx.own->state = carrying();
             f.viewer->own.ownLink = f.fx.own;
         },
         Json{{"t", "text"}, {"text", std::string(1024, 'a')}}, 1, 0, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        input->open = true;
        input->taken();
        fx.own->sent.clear();
        make();
        c.setUp(*this);
        viewer->sendToRemote(c.message);
        EXPECT_EQ(input->taken().size(), c.onInput);
        EXPECT_EQ(fx.own->sent.size(), c.onOwn);
        EXPECT_EQ(viewer->security.heldInput.size(), c.heldTyping);
        EXPECT_EQ(viewer->paste.pasteHeld.size(), c.heldPaste);
    }
}

TEST_F(SendPath, HeldTypingShowsTheNoticeOnceAndGoesOutNumberedWhenReleased) {
    make();
    pinHost("123456789");
    connected();
    viewer->own.numbersInput = true;
    int notices = 0;
    viewer->onChange = [&](const std::string& p) { notices += p == "notice"; };
    viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});
    viewer->sendToRemote({{"t", "text"}, {"text", "b"}});
    // An administrator's password for updates does not reach a host not yet proven either.
    viewer->sendToRemote({{"t", "updates-install"}, {"user", "admin"}, {"password", "pw"}});
    EXPECT_TRUE(input->taken().empty());
    EXPECT_EQ(viewer->session.notice, checkingSecurityNotice());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(viewer->own.inputNumber, 0u);  // numbered when they go, not when typed
    viewer->releaseHeldInput();
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(parsed(sent[0])["q"], 1);
    EXPECT_EQ(parsed(sent[1])["q"], 2);
    EXPECT_FALSE(viewer->session.notice);
}

TEST_F(SendPath, NumbersFromOneWrapAndSkipUnnumberedTypes) {
    make();
    viewer->own.ownWanted = true;
    viewer->own.remoteOwnTransport = true;
    viewer->sendToRemote({{"t", "clipboard"}, {"text", "x"}});   // not numbered, switches numbering on
    viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});      // 1
    viewer->sendToRemote({{"t", "app-switch"}, {"pid", 4}});     // 2
    viewer->sendPointerMessage({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"n", 1}});  // pointer: never numbered
    viewer->own.inputNumber = std::numeric_limits<std::uint32_t>::max() - 1;
    viewer->sendToRemote({{"t", "wh"}, {"dy", 1}});              // 4,294,967,295
    viewer->sendToRemote({{"t", "mods"}, {"mods", Json::object()}});  // wraps to 0
    input->open = false;
    viewer->sendToRemote({{"t", "key"}});                         // dropped before numbering
    EXPECT_EQ(viewer->own.inputNumber, 0u);
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_FALSE(parsed(sent[0]).contains("q"));
    EXPECT_EQ(parsed(sent[1])["q"], 1);
    EXPECT_EQ(parsed(sent[2])["q"], 2);
    EXPECT_EQ(parsed(sent[3])["q"], 4294967295u);
    EXPECT_EQ(parsed(sent[4])["q"], 0);
    EXPECT_EQ(pointer->taken().size(), 1u);
}

TEST_F(SendPath, OwnLinkTakesNumberedInputWithAnAcknowledgementOnItsInputLane) {
    make();
    viewer->own.numbersInput = true;
    fx.own->state = carrying();
    viewer->own.ownLink = fx.own;
    viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});
    viewer->sendToRemote({{"t", "health"}});
    ASSERT_EQ(fx.own->sent.size(), 2u);
    EXPECT_TRUE(fx.own->sent[0].wantsAck);
    EXPECT_EQ(fx.own->sent[0].lane, 0);
    EXPECT_FALSE(fx.own->sent[1].wantsAck);
}

TEST_F(SendPath, CodecAnswersTakeTheOwnLinkWhileItTakesThemElseTheScreenChannel) {
    realPicture = true;
    make();
    ASSERT_TRUE(viewer->picture.codec);
    auto screen = std::make_shared<fakes::Channel>("screen");
    viewer->screenChannelArrived(screen);
    const CodecBytes answer{7, 1, 2, 3};
    auto& send = viewer->picture.codec->decoder().send;
    struct Case {
        const char* name;
        std::optional<ViewerOwnLink::Flags> link;  // none: no own link
        std::size_t onOwn, onScreen;
    };
    const Case cases[] = {
        {"no own link", std::nullopt, 0, 1},
        {"own link carrying", carrying(), 1, 0},
        {"own link standing by", standingBy(), 0, 1},
        {"own link not ready", ViewerOwnLink::Flags{}, 0, 1},
    };
    for (const auto& c : cases) {
        fx.own->sent.clear();
        (void)screen->taken();
        if (c.link) fx.own->state = *c.link;
        viewer->setOwnLink(c.link ? std::shared_ptr<ViewerOwnLink>(fx.own) : nullptr);
        send(answer);
        ASSERT_EQ(fx.own->sent.size(), c.onOwn) << c.name;
        EXPECT_EQ(screen->taken().size(), c.onScreen) << c.name;
        if (c.onOwn) {
            EXPECT_EQ(fx.own->sent[0].lane, ViewerOwnLink::kScreenLane) << c.name;
            EXPECT_TRUE(fx.own->sent[0].binary) << c.name;
            EXPECT_FALSE(fx.own->sent[0].wantsAck) << c.name;
            EXPECT_EQ(fx.own->sent[0].bytes, std::string("\x07\x01\x02\x03", 4)) << c.name;
        }
    }
    // A link that went away takes nothing any more.
    fx.own->state = carrying();
    viewer->setOwnLink(nullptr);
    fx.own->sent.clear();
    send(answer);
    EXPECT_TRUE(fx.own->sent.empty());
}

TEST_F(SendPath, PasteHoldKeepsAtMostTenThousand) {
    make();
    viewer->paste.pendingPasteMods = std::map<std::string, bool>{};
    for (int i = 0; i < 10'001; ++i) viewer->sendToRemote({{"t", "key"}, {"i", i}});
    ASSERT_EQ(viewer->paste.pasteHeld.size(), 10'000u);
    EXPECT_EQ(viewer->paste.pasteHeld.back()["i"], 9'999);
    EXPECT_TRUE(input->taken().empty());
}

TEST_F(SendPath, RecentInputMemoryKeepsFifteenSecondsAndTwoThousand) {
    make();
    viewer->own.numbersInput = true;
    fx.own->state = standingBy();
    viewer->own.ownLink = fx.own;
    auto& recent = viewer->own.recentChannelInput;
    viewer->sendToRemote({{"t", "key"}, {"code", "KeyA"}});
    viewer->sendToRemote({{"t", "health"}});  // not numbered: not remembered
    EXPECT_EQ(recent.size(), 1u);
    clock.advance(15s);
    viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(recent.size(), 2u);  // exactly 15 s old stays
    clock.advance(1ms);
    viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(recent.size(), 2u);  // the first one, now older than 15 s, went
    for (int i = 0; i < 2'100; ++i) viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(recent.size(), 2'000u);
    EXPECT_EQ(input->taken().size(), 2'104u);  // not remembered, still sent
    clock.advance(16s);
    viewer->sendToRemote({{"t", "key"}});
    EXPECT_EQ(recent.size(), 1u);
}

// A "text" message whose JSON text is exactly `length` bytes.
Json textOfLength(std::size_t length, char fill) {
    Json m{{"t", "text"}, {"text", ""}};
    m["text"] = std::string(length - m.dump().size(), fill);
    return m;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A "text" message of `length` bytes of JSON: a head of random characters (one, two and three bytes
// long, so that it hardly compresses) of about `headBytes`, then plain "a"s. The head's share sets how
// well the whole compresses.
Json noisyText(std::size_t length, std::size_t headBytes, std::uint32_t seed) {
    Json m = textOfLength(length, 'a');
    const std::size_t room = m["text"].get<std::string>().size();
    std::string text;
    auto next = [&seed] { return seed = seed * 1103515245 + 12345, (seed >> 8) & 0xFFFF; };
    while (text.size() + 3 <= std::min(headBytes, room)) {
        auto pick = next() % 3;
        std::uint32_t cp = pick == 0 ? 0x23 + next() % 0x5c : pick == 1 ? 0xA0 + next() % 0x760 : 0x800 + next() % 0xD000;
        if (cp == 0x5C) cp = 0x7E;  // no backslash: it would be escaped and lengthen the text
        appendUtf8(text, cp);
    }
    text.append(room - text.size(), 'a');
    m["text"] = text;
    return m;
}

TEST_F(SendPath, CompressesFromFiveHundredTwelveBytesWhenItSavesMoreThanATenth) {
    make();
    viewer->channels.remoteReadsDeflate = true;
    viewer->sendToRemote(textOfLength(511, 'a'));
    viewer->sendToRemote(textOfLength(512, 'a'));
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].binary);
    EXPECT_EQ(sent[0].data.size(), 511u);
    ASSERT_TRUE(sent[1].binary);
    EXPECT_EQ(static_cast<unsigned char>(sent[1].data[0]), 0x10);

    // The tenth's edge: texts whose deflated length plus 5 lands exactly on nine tenths (stays text) and
    // one byte below it (goes deflated).
    std::optional<Json> atEdge, belowEdge;
    for (std::uint32_t seed = 1; seed < 20'000 && !(atEdge && belowEdge); ++seed) {
        auto m = noisyText(512 + seed % 64, 300 + seed % 260, seed);
        auto text = m.dump();
        auto deflated = compress::deflateRaw(compress::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        ASSERT_TRUE(deflated);
        auto limit = 9 * text.size() / 10;
        if (deflated->size() + 5 == limit && !atEdge) atEdge = m;
        if (deflated->size() + 5 == limit - 1 && !belowEdge) belowEdge = m;
    }
    ASSERT_TRUE(atEdge && belowEdge);
    viewer->sendToRemote(*atEdge);
    viewer->sendToRemote(*belowEdge);
    sent = input->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_FALSE(sent[0].binary);
    EXPECT_EQ(parsed(sent[0]), *atEdge);
    EXPECT_TRUE(sent[1].binary);
}

TEST_F(SendPath, CallModeSendsOnTheSenderQueueAndNumbersEvenWhenTheChannelClosed) {
    make(Mode::call);
    viewer->own.numbersInput = true;
    input->open = false;
    viewer->sendToRemote({{"t", "key"}});
    clock.runUntilIdle();
    viewer->senderQueue->sync([] {});
    EXPECT_EQ(viewer->own.inputNumber, 1u);
    EXPECT_TRUE(input->taken().empty());
    input->open = true;
    viewer->sendToRemote({{"t", "key"}});
    viewer->senderQueue->sync([] {});
    clock.runUntilIdle();
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0])["q"], 2);
}

TEST_F(SendPath, ActivityAndScrollStepsCountEvenWhenTheMessageIsDropped) {
    make();
    input->open = false;
    clock.advance(3s);
    viewer->sendToRemote({{"t", "wh"}, {"dy", 1}});
    EXPECT_EQ(viewer->channels.scrollStepsSent, 1);
    EXPECT_EQ(viewer->session.lastActivity, dispatch::now());
    clock.advance(3s);
    viewer->sendToRemote({{"t", "mm"}});  // no activity here
    viewer->sendToRemote({{"t", "app-switch"}});
    EXPECT_LT(viewer->session.lastActivity, dispatch::now());
}

TEST_F(SendPath, PointerEncodingsMatchTheBinaryVectorsAndFallBackToJson) {
    make();
    viewer->channels.remoteReadsBinaryPointer = true;
    struct Case {
        Json message;
        std::string hex;  // empty: JSON text
    };
    std::vector<Case> cases{
        {{{"t", "mm"}, {"x", 1.0}, {"y", 0.5}, {"n", 7}}, "0107000000a0860150c300"},
        {{{"t", "mm"}, {"x", 1.0}, {"y", 0.5}, {"n", 7}, {"bm", 1}}, "0307000000a0860150c30001"},
        {{{"t", "cpos"}, {"x", -0.25}, {"y", 1.5}, {"by", "t"}}, "0201589efffff0490200"},
        {{{"t", "mm"}, {"x", 1.0}, {"y", 0.5}, {"n", 7}, {"extra", 1}}, ""},
        {{{"t", "mm"}, {"x", 1.0}, {"y", 0.5}}, ""},  // no pointer number
        {{{"t", "md"}, {"x", 0.1}, {"y", 0.1}, {"b", 0}}, ""},
    };
    for (auto& c : cases) viewer->sendPointerMessage(c.message);
    auto sent = pointer->taken();
    ASSERT_EQ(sent.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].message.dump());
        if (cases[i].hex.empty()) {
            EXPECT_FALSE(sent[i].binary);
            EXPECT_EQ(parsed(sent[i]), cases[i].message);
        } else {
            EXPECT_TRUE(sent[i].binary);
            EXPECT_EQ(hex(sent[i].data), cases[i].hex);
        }
    }
    EXPECT_EQ(viewer->channels.pointerMovesSent, 4);
    viewer->channels.remoteReadsBinaryPointer = false;
    viewer->sendPointerMessage(cases[0].message);
    auto json = pointer->taken();
    ASSERT_EQ(json.size(), 1u);
    EXPECT_FALSE(json[0].binary);
    EXPECT_EQ(viewer->channels.pointerMovesSent, 5);
}

TEST_F(SendPath, PointerGoesOwnLinkThenPointerThenInput) {
    make();
    const Json move{{"t", "mm"}, {"x", 0.5}, {"y", 0.5}, {"n", 1}};
    fx.own->state = carrying();
    viewer->own.ownLink = fx.own;
    viewer->sendPointerMessage(move);
    ASSERT_EQ(fx.own->sent.size(), 1u);
    EXPECT_EQ(fx.own->sent[0].lane, 1);
    EXPECT_FALSE(fx.own->sent[0].wantsAck);
    fx.own->state = standingBy();  // refuses: falls back to the channels
    viewer->sendPointerMessage(move);
    EXPECT_EQ(pointer->taken().size(), 1u);
    pointer->open = false;
    viewer->sendPointerMessage(move);
    EXPECT_EQ(input->taken().size(), 1u);
    input->open = false;
    viewer->sendPointerMessage(move);
    EXPECT_TRUE(input->taken().empty());
    EXPECT_TRUE(pointer->taken().empty());
}

TEST_F(SendPath, SpaceActionsFollowThePermissionsAndTheMode) {
    make();
    viewer->session.remotePermissions = {{"spaces", true}};
    viewer->sendSpaceAction(ViewerController::SpaceAction::appWindows);
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "space"}, {"action", "app-windows"}}));

    viewer->session.remotePermissions = {};
    viewer->sendSpaceAction(ViewerController::SpaceAction::left);
    sent = input->taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(parsed(sent[0])["code"], "ArrowLeft");
    EXPECT_EQ(parsed(sent[0])["mods"]["control"], true);
    EXPECT_EQ(parsed(sent[1])["down"], false);
    EXPECT_EQ(parsed(sent[2]), (Json{{"t", "mods"}, {"mods", {{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}}}}));

    viewer->sendSpaceAction(ViewerController::SpaceAction::launchpad);
    viewer->session.remotePermissions = {{"control", false}, {"spaces", true}};
    viewer->sendSpaceAction(ViewerController::SpaceAction::desktop);
    EXPECT_TRUE(input->taken().empty());
    EXPECT_EQ(fx.notes->counted["remote_spaces"], 3);  // launchpad counts, sends nothing; forbidden control neither

    make(Mode::terminal);
    viewer->sendSpaceAction(ViewerController::SpaceAction::desktop);
    EXPECT_TRUE(input->taken().empty());
    EXPECT_EQ(fx.notes->counted["remote_spaces"], 3);
}

TEST_F(SendPath, TunnelRequestsAndProbes) {
    make();
    viewer->openTunnelChannel("c1", "10.0.0.5", 443, true, false, std::nullopt, false);
    viewer->openTunnelChannel("c2", "10.0.0.6", 23, false, true, std::string("\x01hi", 3), true);
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "tunnel-open"}, {"conn", "c1"}, {"host", "10.0.0.5"}, {"port", 443}, {"web", true}}));
    EXPECT_EQ(parsed(sent[1]), (Json{{"t", "tunnel-open"}, {"conn", "c2"}, {"host", "10.0.0.6"}, {"port", 23},
                                     {"paced", true}, {"telnet", true}, {"login", true}, {"early", "AWhp"}}));
    viewer->sendTunnelProbe("p", 12.5);
    sent = pointer->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "tprobe"}, {"c", "p"}, {"ts", 12.5}}));
    viewer->channels.pointer = nullptr;
    viewer->sendTunnelProbe("p", 13);
    EXPECT_TRUE(input->taken().empty());
}

TEST_F(SendPath, ChatMessagesCarryTheNameRecipientAndId) {
    make();
    viewer->sendChat("hi", ViewerController::Recipient::everyone);
    fx.chat->sending = "5C1D2E3F-0000-4000-8000-000000000001";
    viewer->sendChat("team", ViewerController::Recipient::technicians);
    viewer->sendChat("you", ViewerController::Recipient::person, "p7");
    viewer->sendChatReaction("M1", "👍", false);
    viewer->sendChatFile("F1", "/tmp/x");  // screen mode: the chat sends no files
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "chat"}, {"text", "hi"}, {"name", "Ann"}}));
    EXPECT_EQ(parsed(sent[1])["to"], "technicians");
    EXPECT_EQ(parsed(sent[1])["id"], "5C1D2E3F-0000-4000-8000-000000000001");
    EXPECT_EQ(parsed(sent[2])["to"], Json::array({"p7"}));
    EXPECT_EQ(parsed(sent[3]), (Json{{"t", "chat-react"}, {"id", "M1"}, {"emoji", "👍"}, {"on", false}, {"name", "Ann"}}));
    EXPECT_FALSE(viewer->canSendChatFiles());

    make(Mode::call);
    EXPECT_TRUE(viewer->canSendChatFiles());
    input->buffered = 4096;
    viewer->sendChatFile("F1", "/tmp/x");
    viewer->senderQueue->sync([] {});
    clock.runUntilIdle();
    EXPECT_EQ(fx.chat->bufferedSeen, 4096u);
    sent = input->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0])["sender"], "Ann");
}

}  // namespace
}  // namespace kn::test
