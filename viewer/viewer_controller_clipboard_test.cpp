// The clipboard both ways: the watch's rules, the paste that waits for its clipboard, files pasted and
// offered, and the messages as the host's own dispatcher takes them.
#include <gtest/gtest.h>

#include <fstream>

#include "connect/channel_message_codec.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/sent_session.h"
#include "platform/notify/notification_center.h"
#include "viewer/remote_clip_files.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mods = std::map<std::string, bool>;

// The host's side of the session: its dispatcher with the clipboard write and input it really has,
// writing to a clipboard of its own.
class HostEnd {
public:
    using Session = testing::SentSession;

    HostEnd() {
        ControlDispatcher::Services services;
        services.inject = [this](Json m) { injected.push_back(std::move(m)); };
        services.writeClipboard = [this](const std::string& text, const Json&) { return board.writeTechnicianText(text); };
        dispatcher = std::make_unique<ControlDispatcher>(std::move(services));
        facts.allowControl = true;
        facts.permissions.clipboard = true;
    }
    // Hands every buffer the viewer sent on the channel to the dispatcher; the messages, decoded.
    std::vector<Json> take(fakes::Channel& channel, dispatch::ManualClock& clock) {
        std::vector<Json> messages;
        for (auto& buffer : channel.taken()) {
            auto message = connect::decodeChannelMessage(
                {compress::Bytes(buffer.data.begin(), buffer.data.end()), buffer.binary});
            EXPECT_TRUE(message);
            if (!message) continue;
            messages.push_back(*message);
            dispatcher->handleControlMessage(*message, session, facts);
        }
        clock.runUntilIdle();
        return messages;
    }

    clipboard::FakeClipboard board;
    std::unique_ptr<ControlDispatcher> dispatcher;
    std::shared_ptr<Session> session =
        std::make_shared<Session>("S1", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    ControlFacts facts;
    std::vector<Json> injected;
};

struct ClipboardTest : ::testing::Test {
    ClipboardTest() {
        RemoteClipFiles::current().reset();
        ViewerController::clipboardSentTo().clear();
        // A paste that waits steps the manual clock one slice at a time; `onSlice` plays the file channel.
        pump = std::exchange(RemoteClipFiles::pumpEvents(), [this](dispatch::Duration slice) {
            if (onSlice) onSlice();
            clock.advance(slice);
        });
    }
    ~ClipboardTest() override {
        RemoteClipFiles::current().reset();
        RemoteClipFiles::pumpEvents() = std::move(pump);
        RemoteClipFiles::quitting() = false;
    }
    std::function<void()> onSlice;
    std::function<void(dispatch::Duration)> pump;
    ViewerController& start(ViewerController::Mode mode = ViewerController::Mode::screen) {
        auto& v = parts.make(mode);
        parts.connected();
        clock.runUntilIdle();
        parts.input->taken();
        return v;
    }
    void copy(std::string text, bool concealed = false) {
        clipboard::Content c;
        c.text = std::move(text);
        c.concealed = concealed;
        board().set(std::move(c));
    }
    clipboard::FakeClipboard& board() { return *parts.fx.board; }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : parts.input->taken()) out.push_back(test::parsed(b));
        return out;
    }
    static std::vector<std::string> types(const std::vector<Json>& messages) {
        std::vector<std::string> out;
        for (auto& m : messages) out.push_back(m.value("t", "") + (m.contains("down") ? (m["down"] ? "+" : "-") : ""));
        return out;
    }

    dispatch::ManualClock clock;
    test::ViewerParts parts;
};

// The watch sends a new copy once, never what was there before the session, never concealed content or
// copied files; a paste (forced) sends the first two but not the files.
TEST_F(ClipboardTest, WatchSendsOnlyNewOpenContent) {
    copy("before the session");
    auto& v = start();
    v.setClipboardWatch(true);
    clock.advance(2s);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "clipboard"}, {"text", "before the session"}}}));

    copy("hunter2", true);
    clock.advance(2s);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(sent().size(), 1u);

    copy("plain");
    clock.advance(600ms);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "clipboard"}, {"text", "plain"}}}));
    clock.advance(2s);
    EXPECT_TRUE(sent().empty());

    clipboard::Content files;
    files.files = {"/tmp/a.txt"};
    board().set(files);
    clock.advance(2s);
    EXPECT_FALSE(v.syncClipboard(true));
    EXPECT_TRUE(sent().empty());

    v.setClipboardWatch(false);
    copy("after the watch");
    clock.advance(2s);
    EXPECT_TRUE(sent().empty());
}

// Nothing goes, even on a paste, where the host or the session says no.
TEST_F(ClipboardTest, PermissionsViewOnlyAndPhaseStopEverySend) {
    struct Row {
        const char* what;
        std::function<void(ViewerController&)> set;
    };
    std::vector<Row> rows{
        {"clipboard off", [](auto& v) { v.session.remotePermissions["clipboard"] = false; }},
        {"control off", [](auto& v) { v.session.remotePermissions["control"] = false; }},
        {"view only", [](auto& v) { v.clip.viewOnly = true; }},
        {"reconnecting", [](auto& v) { v.session.phase.kind = Kind::reconnecting; }},
    };
    for (auto& row : rows) {
        auto& v = start();
        copy("x");
        row.set(v);
        EXPECT_FALSE(v.syncClipboard(true)) << row.what;
        clock.runUntilIdle();
        EXPECT_TRUE(sent().empty()) << row.what;
    }
}

// A copy that changes between the read and the send is not sent; the next tick sends the new one.
TEST_F(ClipboardTest, ChangeDuringReadSendsOnlyTheNewer) {
    auto& v = start();
    copy("first");
    EXPECT_TRUE(v.syncClipboard(false));
    copy("second");  // before the clipboard queue's read is applied
    clock.runUntilIdle();
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(v.syncClipboard(false));
    clock.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "clipboard"}, {"text", "second"}}}));
}

// Both ways through the host's own dispatcher: the technician's copy lands on the host's clipboard
// marked as the technician's, the paste keys reach the host's input after it, and typing held while
// the paste waited follows in order. The host's copy lands here and is not sent back.
TEST_F(ClipboardTest, BothWaysThroughTheHostsDispatcher) {
    HostEnd host;
    auto& v = start();
    copy("ünïcode 📋 text");
    v.holdPaste({{"control", true}});
    v.sendToRemote({{"t", "text"}, {"s", "typed after"}});
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    auto messages = host.take(*parts.input, clock);
    EXPECT_EQ(types(messages), (std::vector<std::string>{"clipboard", "key+", "key-", "text"}));
    EXPECT_EQ(host.board.read().text, "ünïcode 📋 text");
    EXPECT_TRUE(host.board.read().fromTechnician);
    ASSERT_EQ(host.injected.size(), 3u);
    EXPECT_EQ(host.injected[0]["code"], "KeyV");
    EXPECT_EQ(host.injected[0]["mods"], (Json{{"control", true}}));
    EXPECT_EQ(host.injected[2]["s"], "typed after");

    // The host's copy, as its clipboard watch words it.
    clipboard::Content customer;
    customer.text = "from the customer";
    host.board.set(customer);
    Json fromHost = *host.session->clipboardMessage(*host.board.read().text, {});
    v.takeRemoteClipboard(fromHost);
    EXPECT_EQ(board().read().text, "from the customer");
    EXPECT_FALSE(board().read().fromTechnician);
    EXPECT_EQ(v.clip.clipboardSent, board().changeCount());
    v.setClipboardWatch(true);
    clock.advance(2s);
    EXPECT_FALSE(v.syncClipboard(true));
    EXPECT_TRUE(sent().empty());
}

// A paste whose clipboard goes as a file waits for its delivery, at most 5 s; a replaced paste's
// deadline does nothing.
TEST_F(ClipboardTest, PasteWaitsForTheFileAtMostFiveSeconds) {
    auto& v = start();
    parts.fx.probes->clipText = true;
    copy(std::string(60'001, 'a'));
    v.holdPaste({});
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    ASSERT_EQ(parts.fx.probes->clipFiles.size(), 1u);
    EXPECT_EQ(parts.fx.probes->clipFiles[0].first, "clipboard.txt");
    EXPECT_TRUE(sent().empty());
    clock.advance(4s);
    v.holdPaste({{"shift", true}});  // a new paste: the first one's deadline finds another id
    clock.advance(1500ms);
    EXPECT_TRUE(sent().empty());
    clock.advance(4s);
    EXPECT_EQ(types(sent()), (std::vector<std::string>{"key+", "key-"}));

    // Exactly 60,000 bytes go as a message; too many characters go nowhere, and a paste goes on.
    copy(std::string(60'000, 'b'));
    EXPECT_TRUE(v.syncClipboard(false));
    clock.runUntilIdle();
    EXPECT_EQ(sent().at(0)["text"].get<std::string>().size(), 60'000u);
    parts.fx.probes->clipText = false;
    copy(std::string(100'000, 'c'));
    v.holdPaste({});
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(types(sent()), (std::vector<std::string>{"key+", "key-"}));
}

// Pictures go as "clipboard.png" to a host that takes them; a transfer that does not start releases
// the paste at once.
TEST_F(ClipboardTest, PictureGoesAsAClipboardFile) {
    auto& v = start();
    clipboard::Content picture;
    picture.png = "\x89PNG";
    board().set(picture);
    parts.fx.probes->clipImages = true;
    parts.fx.probes->clipFileStarts = false;
    v.holdPaste({});
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(parts.fx.probes->clipFiles.at(0).first, "clipboard.png");
    EXPECT_EQ(types(sent()), (std::vector<std::string>{"key+", "key-"}));
}

// HTML and RTF go beside the text only to a host that takes them; too big for one message, the whole
// message goes as "clipboard.json"; the host's rich kinds land here with its text.
TEST_F(ClipboardTest, RichKindsBesideTheText) {
    auto& v = start();
    clipboard::Content styled;
    styled.text = "bold";
    styled.rich.html = "<b>bold</b>";
    styled.rich.rtf = "{\\rtf1 x}";
    board().set(styled);
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "clipboard"}, {"text", "bold"}}}));

    parts.fx.probes->clipRich = true;
    board().set(styled);
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "clipboard"}, {"text", "bold"}, {"html", "<b>bold</b>"}, {"rtf", "e1xydGYxIHh9"}}}));

    styled.rich.html = "<b>" + std::string(70'000, 'b') + "</b>";
    styled.rich.rtf.reset();
    board().set(styled);
    v.holdPaste({});
    EXPECT_TRUE(v.syncClipboard(true));
    clock.runUntilIdle();
    ASSERT_EQ(parts.fx.probes->clipFiles.size(), 1u);
    EXPECT_EQ(parts.fx.probes->clipFiles[0].first, "clipboard.json");
    EXPECT_EQ(Json::parse(parts.fx.probes->clipFiles[0].second), (Json{{"t", "clipboard"}, {"text", "bold"}, {"html", *styled.rich.html}}));
    EXPECT_TRUE(sent().empty());  // the paste waits for the file's delivery

    v.takeRemoteClipboard({{"t", "clipboard"}, {"text", "from the host"}, {"html", "<i>h</i>"}, {"rtf", "e1xydGYxIGF9"}});
    EXPECT_EQ(board().read().text, "from the host");
    EXPECT_EQ(board().readRich().html, "<i>h</i>");
    EXPECT_EQ(board().readRich().rtf, "{\\rtf1 a}");
}

// Files pasted: one transfer per copy, the notice, Ctrl+V once for the waiting paste's delivery only,
// and the same copy not sent again afterwards.
TEST_F(ClipboardTest, FilePasteDeliveryAndFailure) {
    auto& v = start();
    clipboard::Content files;
    files.files = {"/tmp/a.txt", "/tmp/b.txt"};
    board().set(files);
    Mods mods{{"meta", true}};
    EXPECT_TRUE(v.pasteFiles({"/tmp/a.txt", "/tmp/b.txt"}, mods));
    EXPECT_EQ(v.session.notice, "Copying 2 items to the remote Mac…");
    EXPECT_TRUE(v.pasteFiles({"/tmp/a.txt", "/tmp/b.txt"}, mods));
    EXPECT_EQ(parts.fx.probes->pastes.size(), 1u);
    v.pasteDelivered("paste-9");
    EXPECT_TRUE(sent().empty());
    v.pasteDelivered("paste-1");
    v.pasteDelivered("paste-1");
    auto keys = sent();
    EXPECT_EQ(types(keys), (std::vector<std::string>{"key+", "key-"}));
    EXPECT_EQ(keys[0]["mods"], (Json{{"meta", true}}));
    EXPECT_EQ(v.session.notice, std::nullopt);
    EXPECT_FALSE(v.syncClipboard(true));

    board().set(files);
    EXPECT_TRUE(v.pasteFiles({"/tmp/one.txt"}, mods));
    EXPECT_EQ(v.session.notice, "Copying one.txt to the remote Mac…");
    parts.fx.probes->takesPastes = false;
    board().set(files);
    EXPECT_FALSE(v.pasteFiles({"/tmp/a.txt"}, mods));
}

// The failure text goes after 8 s only while it still shows: a newer notice stays.
TEST_F(ClipboardTest, PasteFailureNoticeLeavesANewerNoticeAlone) {
    auto& v = start();
    clipboard::Content files;
    files.files = {"/tmp/a.txt"};
    board().set(files);
    ASSERT_TRUE(v.pasteFiles({"/tmp/a.txt"}, {}));
    v.pasteFailed("paste-1", "disk full");
    EXPECT_EQ(v.session.notice, "Could not paste on the remote Mac: disk full");
    clock.advance(8s);
    EXPECT_EQ(v.session.notice, std::nullopt);

    board().set(files);
    ASSERT_TRUE(v.pasteFiles({"/tmp/a.txt"}, {}));
    v.pasteFailed("paste-2", "gone");
    clock.advance(3s);
    v.setNotice(checkingSecurityNotice());
    clock.advance(6s);
    EXPECT_EQ(v.session.notice, checkingSecurityNotice());
    EXPECT_TRUE(sent().empty());
}

// Typing the clipboard: at most 10,000 characters counted in code points, with the notice.
TEST_F(ClipboardTest, TypingTheClipboardCutsAtTenThousandCodePoints) {
    auto& v = start();
    v.typeClipboardText();
    EXPECT_EQ(v.session.notice, "There is no text on this computer’s clipboard.");
    std::string emoji;
    for (int i = 0; i < 12'000; ++i) emoji += "😀";
    copy(emoji);
    v.typeClipboardText();
    EXPECT_EQ(v.session.notice, "Only the first 10,000 characters are typed.");
    auto typed = sent();
    ASSERT_EQ(typed.size(), 1u);
    EXPECT_EQ(typed[0]["s"].get<std::string>(), emoji.substr(0, 40'000));
    EXPECT_EQ(typed[0]["keys"], true);
    EXPECT_EQ(parts.fx.notes->counted["type_clipboard"], 2);
}

// The host's clipboard arrives only in screen sessions that allow it; a bad message changes nothing.
TEST_F(ClipboardTest, RemoteClipboardIsCheckedBeforeItLands) {
    struct Row {
        ViewerController::Mode mode;
        std::optional<bool> permission;
        Json message;
        bool lands;
    };
    using M = ViewerController::Mode;
    std::vector<Row> rows{
        {M::screen, std::nullopt, {{"t", "clipboard"}, {"text", "a"}}, true},
        {M::screen, true, {{"t", "clipboard"}, {"text", ""}}, true},
        {M::screen, false, {{"t", "clipboard"}, {"text", "a"}}, false},
        {M::call, std::nullopt, {{"t", "clipboard"}, {"text", "a"}}, false},
        {M::screen, std::nullopt, {{"t", "clipboard"}}, false},
        {M::screen, std::nullopt, {{"t", "clipboard"}, {"text", 5}}, false},
        {M::screen, std::nullopt, {{"t", "clipboard"}, {"text", Json::array()}}, false},
    };
    for (auto& row : rows) {
        auto& v = start(row.mode);
        if (row.permission) v.session.remotePermissions["clipboard"] = *row.permission;
        auto before = board().changeCount();
        auto sentBefore = v.clip.clipboardSent;
        v.takeRemoteClipboard(row.message);
        EXPECT_EQ(board().changeCount() != before, row.lands) << row.message.dump();
        if (!row.lands) {
            EXPECT_EQ(v.clip.clipboardSent, sentBefore);
        }
    }
}

// Without a file channel the host's file list is not offered: the technician's own copy stays.
TEST_F(ClipboardTest, RemoteFilesWithoutAFileChannelLeaveTheClipboard) {
    copy("the technician's own");
    auto& v = start();
    v.services.files = nullptr;
    auto before = board().changeCount();
    v.takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", {"/r/a.txt"}}, {"size", 3}});
    EXPECT_EQ(board().changeCount(), before);
    EXPECT_EQ(board().read().text, "the technician's own");
    EXPECT_FALSE(v.clip.remoteClip);
}

// The host's file list: read strictly, offered once for two viewers of one computer within 3 s,
// withdrawn by an empty list, and never cleared once fetched.
TEST_F(ClipboardTest, RemoteFilesOffer) {
    struct ReadRow {
        Json message;
        bool ok;
    };
    std::vector<ReadRow> reads{
        {{{"t", "clipfiles"}}, true},
        {{{"t", "clipfiles"}, {"paths", {"/home/a/x.txt", "C:\\Users\\b\\y.doc"}}, {"size", 12}}, true},
        {{{"t", "clipfiles"}, {"paths", "x"}}, false},
        {{{"t", "clipfiles"}, {"paths", {1}}}, false},
        {{{"t", "clipfiles"}, {"paths", {"/a/.."}}}, false},
        {{{"t", "clipfiles"}, {"paths", {"/"}}}, false},
        {{{"t", "clipfiles"}, {"paths", {std::string("a\0b", 3)}}}, false},
        {{{"t", "clipfiles"}, {"paths", {"/a/b"}}, {"size", -1}}, false},
        {{{"t", "clipfiles"}, {"paths", {"/a/b"}}, {"size", "1"}}, false},
        {{{"t", "clipfiles"}, {"paths", {"/a/b"}}, {"size", 1.5}}, false},
    };
    for (auto& row : reads) EXPECT_EQ(ViewerController::readClipFiles(row.message).has_value(), row.ok) << row.message.dump();
    EXPECT_EQ(RemoteClipFiles::localName("C:\\Users\\b\\y.doc"), "y.doc");
    EXPECT_EQ(RemoteClipFiles::localName("/home/a/folder/"), "folder");

    auto& first = start();
    test::ViewerParts otherParts;
    auto& second = otherParts.make();
    otherParts.connected();
    second.services.clipboard = parts.fx.board;

    first.takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", {"/r/a.txt"}}, {"size", 3}});
    auto offered = board().changeCount();
    ASSERT_TRUE(first.clip.remoteClip);
    EXPECT_EQ(board().promised(), 1u);
    EXPECT_EQ(first.clip.clipboardSent, offered);
    second.takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", {"/r/a.txt"}}});
    EXPECT_EQ(board().changeCount(), offered);
    EXPECT_EQ(second.clip.clipboardSent, offered);
    EXPECT_FALSE(second.clip.remoteClip);
    // The watch does not send the offer back.
    first.setClipboardWatch(true);
    clock.advance(1s);
    EXPECT_TRUE(sent().empty());
    first.setClipboardWatch(false);

    // A paste asks for the files: fetched once into the offer's folder (a paste that gave up leaves the
    // next one empty-handed without a second fetch); a retire cancels the fetch.
    EXPECT_TRUE(board().pastePromised().empty());
    EXPECT_TRUE(first.clip.remoteClip->later);
    EXPECT_TRUE(board().pastePromised().empty());
    ASSERT_EQ(parts.fx.probes->fetches.size(), 1u);
    auto offer = first.clip.remoteClip;
    EXPECT_EQ(parts.fx.probes->fetches[0].second, offer->dir);

    second.takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", {"/r/a.txt"}}});
    EXPECT_GT(board().changeCount(), offered);
    EXPECT_EQ(RemoteClipFiles::current(), second.clip.remoteClip);

    // The first viewer's empty list withdraws its offer (cancelling its fetch) and places nothing.
    auto before = board().changeCount();
    first.takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", Json::array()}});
    EXPECT_EQ(board().changeCount(), before);
    EXPECT_TRUE(offer->retired);
    EXPECT_EQ(parts.fx.probes->cancelled, std::vector<std::filesystem::path>{offer->dir});
    offer->retire(board());
    EXPECT_EQ(parts.fx.probes->cancelled.size(), 1u);

    // Fetched files are not cancelled; retiring the offer still removes its folder.
    auto kept = second.clip.remoteClip;
    ASSERT_TRUE(kept);
    onSlice = [&] {
        for (auto& done : std::exchange(otherParts.fx.probes->fileDone, {})) done("/tmp/a.txt");
    };
    EXPECT_EQ(board().pastePromised(), std::vector<std::string>{"/tmp/a.txt"});
    EXPECT_EQ(board().pastePromised(), std::vector<std::string>{"/tmp/a.txt"});
    kept->clearIfOurs(board());
    EXPECT_EQ(board().promised(), 1u);
    std::filesystem::create_directories(kept->dir);
    kept->retire(board());
    EXPECT_EQ(parts.fx.probes->cancelled.size(), 1u);
    EXPECT_EQ(RemoteClipFiles::current(), kept);  // still on the clipboard: still the current offer
    EXPECT_FALSE(std::filesystem::exists(kept->dir));
    EXPECT_FALSE(kept->urls);
}

// A paste of the remote computer's files on the manual clock, the file channel played slice by slice.
using Posted = std::pair<std::string, std::string>;

struct RemotePaste : ClipboardTest {
    ViewerController& offer(std::vector<std::string> paths, std::optional<std::int64_t> size = std::nullopt) {
        auto& v = start();
        Json message = {{"t", "clipfiles"}, {"paths", paths}};
        if (size) message["size"] = *size;
        v.takeRemoteClipFiles(message);
        return v;
    }
    fakes::Probes& files() { return *parts.fx.probes; }
    std::vector<std::pair<std::string, std::string>>& posted() { return parts.fx.notes->posted; }
    void answerFetches() { test::answerFetches(files(), "x"); }
};

// Answered within 1.5 s: the file URL, no notice, no notification.
TEST_F(RemotePaste, AFastPasteShowsNothing) {
    auto& v = offer({"/r/report.pdf"});
    int slices = 0;
    onSlice = [&] {
        if (++slices == 6) answerFetches();
    };
    auto pasted = board().pastePromised();
    ASSERT_EQ(pasted.size(), 1u);
    EXPECT_EQ(std::filesystem::path(pasted[0]).filename(), "report.pdf");
    EXPECT_TRUE(std::filesystem::exists(pasted[0]));
    EXPECT_FALSE(v.session.notice);
    EXPECT_TRUE(posted().empty());
    EXPECT_FALSE(v.clip.remoteClip->waiting);
}

// A large file that starts slowly: given up once its projected end lies beyond 30 s, told after 1.5 s;
// when the file lands later it goes on the clipboard with its notice, cleared 8 s on.
TEST_F(RemotePaste, ASlowPasteGivesUpByItsProjectionAndLandsLater) {
    auto& v = offer({"/r/big.iso"}, 100'000'000);
    auto offerNow = v.clip.remoteClip;
    const auto began = clock.now();
    onSlice = [&] {
        // 1 MB/s into the offer's folder: 100 s to go, far beyond 30.
        auto elapsed = std::chrono::duration<double>(clock.now() - began).count();
        files().transfers = {{(offerNow->dir / "big.iso").string(), std::int64_t(elapsed * 1e6), 100'000'000, false, false}};
    };
    EXPECT_TRUE(board().pastePromised().empty());
    const double gaveUp = std::chrono::duration<double>(clock.now() - began).count();
    EXPECT_GT(gaveUp, 2.0);
    EXPECT_LT(gaveUp, 2.2);
    EXPECT_TRUE(offerNow->later);
    EXPECT_FALSE(offerNow->waiting);
    ASSERT_EQ(posted().size(), 2u);
    EXPECT_EQ(posted()[0], Posted("Copying from the remote computer", "big.iso is on its way and is pasted once it is here."));
    EXPECT_EQ(posted()[1].second, "big.iso is on its way. Once it is here, paste it with Ctrl+V.");
    EXPECT_EQ(v.session.notice, "Copying big.iso from the remote clipboard…");

    clock.advance(20s);
    answerFetches();
    clock.runUntilIdle();
    auto content = board().read();
    ASSERT_EQ(content.files.size(), 1u);
    EXPECT_EQ(std::filesystem::path(content.files[0]).filename(), "big.iso");
    EXPECT_EQ(board().promised(), 0u);
    EXPECT_EQ(v.clip.clipboardSent, board().changeCount());
    const std::string landed = "big.iso on your clipboard: paste with Ctrl+V in the file manager.";
    EXPECT_EQ(v.session.notice, landed);
    EXPECT_EQ(posted().back(), Posted("On your clipboard", landed));
    clock.advance(15s);  // past the late check as well: the files are here, it does nothing
    EXPECT_FALSE(v.session.notice);
    EXPECT_EQ(board().read().files, content.files);
    // The clipboard let go of the offer, which retired; the files it now names stay.
    EXPECT_TRUE(offerNow->retired);
    EXPECT_TRUE(std::filesystem::exists(content.files[0]));
    std::filesystem::remove_all(offerNow->dir);
}

// Copying something else here retires the offer and deletes its folder; a late arrival then leaves the
// clipboard alone.
TEST_F(RemotePaste, AForeignCopyRetiresAndDeletes) {
    auto& v = offer({"/r/a.txt", "/r/b.txt", "/r/c.txt"});
    auto offerNow = v.clip.remoteClip;
    EXPECT_TRUE(board().pastePromised().empty());  // nothing arrives: given up after 8 s
    EXPECT_TRUE(offerNow->later);
    EXPECT_EQ(v.session.notice, "Copying 3 items from the remote clipboard…");
    ASSERT_TRUE(std::filesystem::exists(offerNow->dir));
    copy("something else");
    clock.runUntilIdle();
    EXPECT_TRUE(offerNow->retired);
    EXPECT_FALSE(std::filesystem::exists(offerNow->dir));
    EXPECT_NE(RemoteClipFiles::current(), offerNow);
    EXPECT_EQ(files().cancelled, std::vector<std::filesystem::path>{offerNow->dir});
    answerFetches();
    clock.runUntilIdle();
    EXPECT_EQ(board().read().text, "something else");
    EXPECT_TRUE(board().read().files.empty());
}

// Quitting while the clipboard holds an unfetched offer empties it and deletes the folder.
TEST_F(RemotePaste, QuitEmptiesTheClipboard) {
    auto& v = offer({"/r/a.txt"});
    auto offerNow = v.clip.remoteClip;
    std::filesystem::create_directories(offerNow->dir);
    NotificationCenter::shared().post("KestrelonQuitUnderWay");
    clock.runUntilIdle();
    EXPECT_EQ(board().promised(), 0u);
    EXPECT_TRUE(offerNow->retired);
    EXPECT_FALSE(std::filesystem::exists(offerNow->dir));
    EXPECT_FALSE(RemoteClipFiles::current());
    EXPECT_TRUE(board().pastePromised().empty());
}

// Item by index, the index text's reading, and the display name.
TEST_F(RemotePaste, ItemsByTheirIndexText) {
    offer({"/r/a.txt", "/r/b.txt", "/r/c.txt"});
    onSlice = [&] { answerFetches(); };
    auto third = board().pastePromised({"2"});
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(std::filesystem::path(third[0]).filename(), "c.txt");
    for (auto unread : {"-1", "x", "3", "", "+", "1e2", "99999999999999999999"})
        EXPECT_TRUE(board().pastePromised({unread}).empty()) << unread;
    EXPECT_EQ(board().pastePromised().size(), 3u);

    EXPECT_EQ(RemoteClipFiles::readIndex("+7"), 7);
    EXPECT_EQ(RemoteClipFiles::readIndex("-9223372036854775808"), std::numeric_limits<long>::min());
    EXPECT_EQ(RemoteClipFiles::readIndex("9223372036854775808"), std::nullopt);
    EXPECT_EQ(RemoteClipFiles::readIndex(" 1"), std::nullopt);
    auto name = [](std::vector<std::string> paths) {
        auto o = RemoteClipFiles::make(std::move(paths), std::nullopt, false, {}, "1");
        return o->displayName();
    };
    EXPECT_EQ(name({"/home/a/x.txt"}), "x.txt");
    EXPECT_EQ(name({"/home/a/dir/"}), "dir");
    EXPECT_EQ(name({"///"}), "///");
    EXPECT_EQ(name({"/a", "/b", "/c"}), "3 items");
}

// Failures: a stopped transfer ends the wait at once; a session that is not connected gets nothing and
// the offer is renewed; a give-up with nothing received fails 30 s later and renews.
TEST_F(RemotePaste, FailuresRenewTheOffer) {
    auto& v = offer({"/r/a.txt"});
    auto first = v.clip.remoteClip;
    onSlice = [&] { files().transfers = {{(first->dir / "a.txt").string(), 0, 10, false, true}}; };
    EXPECT_TRUE(board().pastePromised().empty());
    EXPECT_LT(clock.now() - first->writtenAt, 1s);
    EXPECT_EQ(v.session.notice, RemoteClipFiles::kCouldNotCopy);
    EXPECT_EQ(posted().back(), Posted(RemoteClipFiles::kCouldNotCopy, "a.txt"));
    clock.runUntilIdle();
    auto second = v.clip.remoteClip;
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->retired);
    EXPECT_EQ(second->paths, first->paths);
    EXPECT_EQ(RemoteClipFiles::current(), second);
    clock.advance(9s);
    EXPECT_FALSE(v.session.notice);

    onSlice = nullptr;
    files().transfers.clear();
    v.setPhase({ViewerController::Phase::Kind::reconnecting});
    EXPECT_TRUE(board().pastePromised().empty());
    EXPECT_EQ(files().fetches.size(), 1u);  // nothing fetched while not connected
    clock.runUntilIdle();
    auto third = v.clip.remoteClip;
    EXPECT_NE(third, second);

    v.setPhase({ViewerController::Phase::Kind::connected});
    EXPECT_TRUE(board().pastePromised().empty());  // 8 s without a transfer: given up
    EXPECT_TRUE(third->later);
    clock.advance(30s);
    EXPECT_EQ(v.session.notice, RemoteClipFiles::kCouldNotCopy);
    EXPECT_FALSE(third->later);
    EXPECT_NE(v.clip.remoteClip, third);
}

// Folders of earlier runs go; a newer one (a running copy's) and other names stay.
TEST(RemoteClipFilesTest, SweepsOnlyOldOfferFolders) {
    const auto temp = std::filesystem::temp_directory_path() / ("kn-sweep-" + std::to_string(::getpid()));
    std::filesystem::remove_all(temp);
    for (auto name : {"Kestrelon-clipboard-old", "Kestrelon-clipboard-new", "Other-old"})
        std::filesystem::create_directories(temp / name / "inner");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(temp / "Kestrelon-clipboard-old", old);
    std::filesystem::last_write_time(temp / "Other-old", old);
    std::filesystem::last_write_time(temp / "Kestrelon-clipboard-new",
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    RemoteClipFiles::sweepLeftovers(temp);
    EXPECT_FALSE(std::filesystem::exists(temp / "Kestrelon-clipboard-old"));
    EXPECT_TRUE(std::filesystem::exists(temp / "Kestrelon-clipboard-new"));
    EXPECT_TRUE(std::filesystem::exists(temp / "Other-old"));
    std::filesystem::remove_all(temp);
}

}  // namespace
}  // namespace kn
