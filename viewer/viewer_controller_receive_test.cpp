// The router against the fakes (every label and probe, bad input refused), the chat's incoming files,
// print jobs and terminal downloads.

#include <gtest/gtest.h>

#include <fstream>

#include "connect/channel_message_codec.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Mode = ViewerController::Mode;

struct Receive : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    void route(const std::string& label, const std::string& data, bool binary = false) {
        fakes::Channel reply(label);
        viewer->routeChannelMessage(label, {data, binary}, reply);
        for (auto& b : reply.taken()) answers.emplace_back(label, b);
        clock.runUntilIdle();
    }
    std::vector<std::pair<std::string, webrtc::DataBuffer>> answers;
};

TEST_F(Receive, RouterTable) {
    struct Row {
        const char* name;
        std::string label, data;
        bool binary;
        std::vector<std::string> probeCalls;
        std::size_t audio, voice, lanes, handled, answers;
    };
    const std::vector<Row> rows{
        {"audio, binary: played", "audio", "\x01\x02", true, {}, 1, 0, 0, 0, 0},
        {"audio, text: ignored", "audio", "{}", false, {}, 0, 0, 0, 0, 0},
        {"voice while the customer's microphone is off: ignored", "voice", "\x01", true, {}, 0, 0, 0, 0, 0},
        {"screen, text or binary: the lanes", "screen", "{\"t\":\"x\"}", false, {}, 0, 0, 1, 0, 0},
        {"probe: the file channel answers on the same channel", "pointer", R"({"t":"probe"})", false,
         {"file answer on pointer"}, 0, 0, 0, 0, 0},
        {"probe-ack", "input", R"({"t":"probe-ack"})", false, {"file ack"}, 0, 0, 0, 0, 0},
        {"tprobe", "input", R"({"t":"tprobe","c":"a"})", false, {"tunnel answer on input"}, 0, 0, 0, 0, 0},
        {"tprobe-ack", "input", R"({"t":"tprobe-ack"})", false, {"tunnel ack"}, 0, 0, 0, 0, 0},
        {"speed-pong", "input", R"({"t":"speed-pong"})", false, {"speed pong"}, 0, 0, 0, 0, 0},
        {"speed-probe", "input", R"({"t":"speed-probe"})", false, {"speed answer on input"}, 0, 0, 0, 0, 0},
        {"speed-probe-ack", "input", R"({"t":"speed-probe-ack"})", false, {"speed ack"}, 0, 0, 0, 0, 0},
        {"screen-probe with ts: answered", "input", R"({"t":"screen-probe","ts":17})", false, {}, 0, 0, 0, 0, 1},
        {"screen-probe without ts: nothing", "input", R"({"t":"screen-probe"})", false, {}, 0, 0, 0, 0, 0},
        {"screen-probe with a text ts: refused", "input", R"({"t":"screen-probe","ts":"17"})", false, {}, 0, 0, 0, 0, 0},
        {"other types reach the handler", "input", R"({"t":"limits","down":3})", false, {}, 0, 0, 0, 1, 0},
        {"undecodable: dropped", "input", "{", false, {}, 0, 0, 0, 0, 0},
        {"not an object: dropped", "input", "[1]", false, {}, 0, 0, 0, 0, 0},
        {"no t: dropped", "input", R"({"x":1})", false, {}, 0, 0, 0, 0, 0},
        {"a t that is no text: dropped", "input", R"({"t":5})", false, {}, 0, 0, 0, 0, 0},
        {"an unknown binary form: dropped", "input", "\x7f\x01", true, {}, 0, 0, 0, 0, 0},
    };
    make();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto audioBefore = fx.audio->count(), voiceBefore = fx.voice->count(), lanesBefore = fx.lanes->buffers;
        auto handledBefore = fx.half->handled.size();
        answers.clear();
        route(row.label, row.data, row.binary);
        EXPECT_EQ(fx.probes->taken(), row.probeCalls);
        EXPECT_EQ(fx.audio->count() - audioBefore, row.audio);
        EXPECT_EQ(fx.voice->count() - voiceBefore, row.voice);
        EXPECT_EQ(fx.lanes->buffers - lanesBefore, row.lanes);
        EXPECT_EQ(fx.half->handled.size() - handledBefore, row.handled);
        EXPECT_EQ(answers.size(), row.answers);
    }
}

TEST_F(Receive, ScreenProbeAnswerCarriesTheTimeStampUnchangedOnTheSameChannel) {
    make();
    route("pointer", R"({"t":"screen-probe","ts":1702800000.123456})");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].first, "pointer");
    EXPECT_FALSE(answers[0].second.binary);
    EXPECT_EQ(parsed(answers[0].second), Json::parse(R"({"t":"screen-probe-ack","ts":1702800000.123456})"));
}

TEST_F(Receive, VoicePlaysOnlyWhileTheCustomersMicrophoneIsOnAndNotParked) {
    make();
    viewer->sound.customerMicOn = true;
    route("voice", "\x01", true);
    route("voice", "{}", false);
    viewer->sound.voiceParked = true;
    route("voice", "\x01", true);
    EXPECT_EQ(fx.voice->count(), 1u);
}

TEST_F(Receive, CallModeDropsItsEightTypesAndPassesTheRest) {
    make(Mode::call);
    for (auto t : {"wallpaper", "lane-offer", "lane-ice", "lane-go", "drag-files", "clipfiles", "clipboard", "print-result",
                   "limits", "info"})
        route("input", Json{{"t", t}}.dump());
    ASSERT_EQ(fx.half->handled.size(), 2u);
    EXPECT_EQ(fx.half->handled[0].first, "limits");
    EXPECT_EQ(fx.half->handled[1].first, "info");
}

TEST_F(Receive, DeflatedMessagesAreReadLikeText) {
    make();
    Json big{{"t", "sysinfo-answer"}, {"text", std::string(2000, 'x')}};
    auto buffer = connect::encodeChannelMessage(big, true);
    ASSERT_TRUE(buffer && buffer->binary);
    route("input", std::string(buffer->data.begin(), buffer->data.end()), true);
    ASSERT_EQ(fx.half->handled.size(), 1u);
    EXPECT_EQ(fx.half->handled[0].second, big);
}

TEST_F(Receive, OwnTransportMessagesAreRoutedOnTheOwnInputQueueAndAnsweredOnTheChosenChannel) {
    make();
    viewer->routeOwnMessage("input", {R"({"t":"probe"})", false}, pointer);
    viewer->routeOwnMessage("input", {R"({"t":"screen-probe","ts":3})", false}, pointer);
    viewer->routeOwnMessage("input", {R"({"t":"info","computer":"x"})", false}, pointer);
    viewer->ownInputQueue->sync([] {});
    clock.runUntilIdle();
    EXPECT_EQ(fx.probes->taken(), std::vector<std::string>{"file answer on pointer"});
    auto sent = pointer->taken();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(parsed(sent[0])["t"], "screen-probe-ack");
    ASSERT_EQ(fx.half->handled.size(), 1u);
    EXPECT_EQ(fx.half->handled[0].first, "info");
}

const std::string kFileID = "5C1D2E3F-0000-4000-8000-000000000001";

TEST_F(Receive, ChatFilesFromAnnouncementToEnd) {
    make();
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"name", "a.txt"}, {"size", 8}});
    ASSERT_EQ(fx.chat->files.size(), 1u);
    EXPECT_EQ(fx.chat->files[kFileID].sender, "123 456 789");  // no facts yet: the grouped ID
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"name", "a.txt"}, {"size", 8}});  // repeated
    EXPECT_EQ(fx.chat->begun.size(), 1u);
    viewer->chatFileReceived({{"t", "chat-chunk"}, {"id", kFileID}, {"data", "AAAA"}});
    viewer->chatFileReceived({{"t", "chat-chunk"}, {"id", kFileID}});  // no data: ignored
    viewer->chatFileReceived({{"t", "chat-chunk"}, {"id", kFileID}, {"data", "BBBB"}});
    viewer->chatFileReceived({{"t", "chat-file-end"}, {"id", kFileID}});
    viewer->chatFileReceived({{"t", "chat-file-end"}, {"id", kFileID}});  // no longer open: ignored
    ASSERT_EQ(fx.chat->updates.size(), 3u);
    EXPECT_DOUBLE_EQ(fx.chat->updates[0].progress, 0.5);
    EXPECT_EQ(fx.chat->updates[2].location, std::filesystem::path("/downloads") / kFileID);
    EXPECT_FALSE(fx.chat->updates[2].failed);
}

TEST_F(Receive, ChatFileAnnouncementsThatAreRefused) {
    make();
    viewer->session.remoteInfo = RemoteInfo{.computer = "Front desk"};
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", "not-a-uuid"}, {"size", 3}});
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"size", "3"}});  // wrong type
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"size", 1.5}});
    EXPECT_TRUE(fx.chat->begun.empty());
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"name", "x"}});  // no size: -1, refused there
    ASSERT_EQ(fx.chat->begun.size(), 1u);
    EXPECT_EQ(fx.chat->begun[0].second, -1);
    EXPECT_TRUE(fx.chat->files.empty());
    const std::string other = "5C1D2E3F-0000-4000-8000-000000000002";
    fx.chat->stale = {other};
    viewer->chatFileReceived({{"t", "chat-file"}, {"id", kFileID}, {"size", 0}, {"sender", "Bea"}, {"role", "customer"}});
    ASSERT_EQ(fx.chat->updates.size(), 1u);  // the stale one failed
    EXPECT_EQ(fx.chat->updates[0].id, other);
    EXPECT_TRUE(fx.chat->updates[0].failed);
    EXPECT_EQ(fx.chat->files[kFileID].sender, "Bea");
    EXPECT_EQ(fx.chat->files[kFileID].role, "customer");
}

struct TempFolder {
    std::filesystem::path path = viewerTestHome() / ("print-" + std::to_string(++count));
    TempFolder() { std::filesystem::create_directories(path); }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path file(const std::string& name) const {
        std::ofstream(path / name) << "x";
        return path / name;
    }
    static inline int count = 0;
};

TEST_F(Receive, PrintJobsWithoutATakerRemoveOnlyWhatTheFileChannelMadeForThem) {
    make();
    // A job folder of the file channel goes as a whole.
    TempFolder job;
    auto jobFile = job.file("job.pdf");
    fx.probes->jobFolders.insert(job.path);
    viewer->printJobArrived(jobFile, "Invoice");
    EXPECT_FALSE(std::filesystem::exists(job.path));
    ASSERT_EQ(fx.notes->posted.size(), 1u);
    EXPECT_EQ(fx.notes->posted[0], (std::pair<std::string, std::string>{"Print job from 123 456 789", "Invoice"}));

    // A file in any other folder goes alone; the folder and its other files stay.
    TempFolder shared;
    auto lone = shared.file("job.pdf");
    auto neighbour = shared.file("keep.txt");
    viewer->printJobArrived(lone, "Letter");
    EXPECT_FALSE(std::filesystem::exists(lone));
    EXPECT_TRUE(std::filesystem::exists(neighbour));

    // With the printing feature set, the file stays for it.
    viewer->session.remoteInfo = RemoteInfo{.computer = "Front desk"};
    std::vector<std::string> taken;
    viewer->features.onPrintJob = [&](const std::filesystem::path& f, const std::string& title) {
        taken.push_back(f.filename().string() + " " + title);
    };
    auto kept = shared.file("next.pdf");
    viewer->printJobArrived(kept, "Memo");
    EXPECT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(taken, std::vector<std::string>{"next.pdf Memo"});
    EXPECT_EQ(fx.notes->posted.back().first, "Print job from Front desk");
}

TEST_F(Receive, TaggedFilesReachOnlyTheirTerminal) {
    make();
    std::vector<std::string> got;
    for (auto id : {"7", "", "8"})
        viewer->features.terminalMessages[id] = [&got, id = std::string(id)](const Json& m) {
            got.push_back(id + ":" + m.dump());
        };
    viewer->taggedFileArrived("term:7", 42);
    viewer->taggedFileArrived("terminal", 1);
    viewer->taggedFileArrived("term", 2);
    viewer->taggedFileArrived("term:", 3);
    viewer->taggedFileArrived("term:9", 4);
    EXPECT_EQ(got, (std::vector<std::string>{R"(7:{"t":"term-download","tid":"7","xid":42})",
                                             R"(:{"t":"term-download","tid":"","xid":3})"}));
}

TEST_F(Receive, ReceivedFilesNameTheComputerWhenItsFactsAreKnown) {
    make();
    viewer->fileReceived("/tmp/a");
    viewer->session.remoteInfo = RemoteInfo{.computer = "Front desk"};
    viewer->fileReceived("/tmp/b");
    ASSERT_EQ(fx.notes->received.size(), 2u);
    EXPECT_FALSE(fx.notes->received[0].second);
    EXPECT_EQ(fx.notes->received[1].second, "Front desk");
}

}  // namespace
}  // namespace kn::test
