// Recordings read back by ffprobe: the duration and the number of pictures written, also from a copy
// taken while the recording still ran (as after a crash).
#include "tools/session_recorder/matroska_recorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <unistd.h>

#include "platform/dispatch/dispatch.h"

namespace kn::tools {
namespace {

using namespace std::chrono_literals;

// ffprobe's "key=value" lines for the file.
std::map<std::string, std::string> probe(const std::filesystem::path& file) {
    std::map<std::string, std::string> out;
    std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                          "stream=nb_read_frames,width,height:format=duration -of default=nw=1 '" +
                          file.string() + "'";
    if (FILE* p = ::popen(command.c_str(), "r")) {
        std::array<char, 256> line;
        while (std::fgets(line.data(), line.size(), p)) {
            std::string l(line.data());
            auto eq = l.find('=');
            if (eq != std::string::npos) out[l.substr(0, eq)] = l.substr(eq + 1, l.find_last_not_of("\r\n") - eq);
        }
        ::pclose(p);
    }
    return out;
}

webrtc::VideoFrame grey(int width, int height, std::uint8_t shade) {
    webrtc::VideoFrame f;
    f.width = width;
    f.height = height;
    f.i420.assign(std::size_t(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2)), 128);
    std::fill_n(f.i420.begin(), width * height, shade);
    return f;
}

struct RecorderTest : ::testing::Test {
    RecorderTest() { std::filesystem::create_directories(dir); }
    ~RecorderTest() override { std::filesystem::remove_all(dir); }
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-rec-" + std::to_string(::getpid()));
};

TEST_F(RecorderTest, PicturesAndSoundReadBackWithTheirDuration) {
    auto recorder = makeMatroskaRecorder({.folder = dir, .preset = "veryfast", .crf = 30});
    ASSERT_TRUE(recorder->start("Ann on office/desk"));
    std::vector<std::int16_t> sound(960 * 2, 1000);  // 20 ms of stereo
    std::filesystem::path copy = dir / "crash.mkv";
    for (int i = 0; i < 75; ++i) {  // 3 s at 25 pictures a second; the size changes half way
        recorder->addPicture(i < 40 ? grey(160, 90, std::uint8_t(i * 3)) : grey(320, 180, std::uint8_t(i * 3)));
        recorder->addSound(sound, 2);
        recorder->addSound(sound, 2);
        clock.advance(40ms);
        if (i == 50) {
            clock.runUntilIdle();
            for (auto& e : std::filesystem::directory_iterator(dir))
                if (e.path().extension() == ".mkv") std::filesystem::copy_file(e.path(), copy);
        }
    }
    std::optional<std::filesystem::path> file;
    recorder->stop([&](std::optional<std::filesystem::path> f) { file = std::move(f); });
    clock.runUntilIdle();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename().string().substr(0, 18), "Ann on office-desk");
    EXPECT_EQ(file->extension(), ".mkv");
    auto info = probe(*file);
    EXPECT_EQ(info["nb_read_frames"], "75");
    EXPECT_EQ(info["width"], "160");
    EXPECT_NEAR(std::stod(info["duration"].empty() ? "0" : info["duration"]), 3.0, 0.1);
    // What was on disk while it ran is readable too.
    auto partial = probe(copy);
    ASSERT_FALSE(partial["nb_read_frames"].empty());
    EXPECT_GT(std::stoi(partial["nb_read_frames"]), 10);
}

TEST_F(RecorderTest, NothingRecordedLeavesNoFileAndABadFolderFailsToStart) {
    auto recorder = makeMatroskaRecorder({.folder = dir});
    ASSERT_TRUE(recorder->start("x"));
    std::optional<std::optional<std::filesystem::path>> done;
    recorder->stop([&](auto f) { done = f; });
    clock.runUntilIdle();
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    auto bad = makeMatroskaRecorder({.folder = "/proc/kn-no-such-folder"});
    auto started = bad->start("x");
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().empty());
}

TEST(RecordingFileName, PlainCharactersOnly) {
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01 00:00:00
    EXPECT_EQ(recordingFileName("a/b:c\\d", when), "a-b-c-d 2026-01-01 00-00-00.mkv");
    EXPECT_EQ(recordingFileName("../..", when), "-.. 2026-01-01 00-00-00.mkv");
    EXPECT_EQ(recordingFileName("", when), "Session 2026-01-01 00-00-00.mkv");
}

}  // namespace
}  // namespace kn::tools
