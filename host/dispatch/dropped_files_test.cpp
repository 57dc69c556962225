#include "host/dispatch/dropped_files.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "testing/log_capture.h"

namespace kn {
namespace {

namespace fs = std::filesystem;
using Mode = ControlledSession::Mode;

struct FakePrinter : PrintRequests {
    void enqueue(Job job) override { jobs.push_back(std::move(job)); }
    std::vector<Job> jobs;
};

class DroppedFilesTest : public ::testing::Test {
protected:
    DroppedFilesTest() {
        fs::remove_all(root);
        fs::create_directories(root / "incoming");
        DroppedFiles::Parts p;
        p.capturedDisplay = [] { return 1u; };
        // Display 1 at the origin, display 2 right of it.
        p.pictureArea = [](std::uint32_t d) {
            if (d == 1) return display::Rect{0, 0, 1000, 800};
            if (d == 2) return display::Rect{1000, 0, 1600, 900};
            return display::Rect::nullRect();
        };
        // A program's window over the top left, this process's session window below it; the desktop elsewhere
        // on display 1, nothing but the root on display 2.
        p.windowAt = [](display::Point at) -> std::optional<windowlist::WindowAtPoint> {
            if (at.x < 400 && at.y < 300) return windowlist::WindowAtPoint{7, 999, false};
            if (at.x < 400 && at.y < 600) return windowlist::WindowAtPoint{8, 4242, false};
            if (at.x < 1000) return windowlist::WindowAtPoint{9, std::nullopt, true};
            return std::nullopt;
        };
        p.dropTarget = [this](const ControlledSession&, double x, double) -> std::optional<fs::path> {
            if (x > 0.5) return root / "Desktop";
            return std::nullopt;
        };
        p.downloadsFolder = [this] { return root / "Downloads"; };
        p.ownPID = 4242;
        p.sessionWindowTakes = [this](std::uint32_t window, const fs::path& file, display::Point) {
            handedOn.push_back(std::to_string(window) + " " + file.filename().string());
            return true;
        };
        p.printer = printer;
        p.noteOnce = [this](const ControlledSession&, const std::string& text) { notes.push_back(text); };
        files = std::make_unique<DroppedFiles>(std::move(p));
        session = testing::technicianSession("S1", "Ana", Mode::screen);
    }
    ~DroppedFilesTest() override { fs::remove_all(root); }

    fs::path received(const std::string& name) {
        fs::path p = root / "incoming" / name;
        std::ofstream(p) << name;
        return p;
    }

    fs::path root = fs::temp_directory_path() / ("kn-dropped-" + std::to_string(::getpid()));
    std::shared_ptr<FakePrinter> printer = std::make_shared<FakePrinter>();
    std::unique_ptr<DroppedFiles> files;
    std::shared_ptr<testing::SentSession> session;
    std::vector<std::string> handedOn, notes;
};

TEST_F(DroppedFilesTest, ADropGoesWhereTheDropTargetSaysElseToDownloads) {
    EXPECT_EQ(files->dropFolder(*session, 0.8, 0.5), root / "Desktop");
    EXPECT_EQ(files->dropFolder(*session, 0.1, 0.1), std::nullopt);
    DroppedFiles without({});
    EXPECT_EQ(without.dropFolder(*session, 0.8, 0.5), std::nullopt);
}

TEST_F(DroppedFilesTest, ReceivedFilesGoToASessionWindowElseIntoDownloadsUnderAFreeName) {
    // This process's session window at the point takes it.
    auto passed = files->passDroppedFile(received("a.txt"), 0.1, 0.5);
    ASSERT_TRUE(passed);
    EXPECT_TRUE(passed->empty());
    EXPECT_EQ(handedOn, std::vector<std::string>{"8 a.txt"});
    // Another program's window, or the desktop: Downloads, and nothing is overwritten.
    for (auto [x, y] : {std::pair{0.1, 0.1}, {0.8, 0.8}}) ASSERT_TRUE(files->passDroppedFile(received("report.pdf"), x, y));
    ASSERT_TRUE(files->passDroppedFile(received("report.pdf"), NAN, 0));
    EXPECT_TRUE(fs::exists(root / "Downloads" / "report.pdf"));
    EXPECT_TRUE(fs::exists(root / "Downloads" / "report (1).pdf"));
    EXPECT_TRUE(fs::exists(root / "Downloads" / "report (2).pdf"));
    // Only the file the session window took is left where it arrived (that window moves it on).
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "incoming"), fs::directory_iterator()), 1);
    EXPECT_EQ(handedOn.size(), 1u);
}

TEST_F(DroppedFilesTest, PrintJobsAreAnsweredToTheSessionThatSentThem) {
    files->enqueuePrintJob(root / "doc.pdf", "Invoice", session);
    ASSERT_EQ(printer->jobs.size(), 1u);
    EXPECT_EQ(printer->jobs[0].from, "Ana");
    EXPECT_EQ(printer->jobs[0].title, "Invoice");
    printer->jobs[0].answer(true, "Office");
    EXPECT_EQ(session->sent.back(), (Json{{"t", "print-result"}, {"title", "Invoice"}, {"printed", true}, {"printer", "Office"}}));
    EXPECT_EQ(notes, std::vector<std::string>{"Ana printed \u201CInvoice\u201D here"});
    // Not printed: said so, with no printer named, and nothing noted.
    printer->jobs[0].answer(false, std::nullopt);
    EXPECT_EQ(session->sent.back(), (Json{{"t", "print-result"}, {"title", "Invoice"}, {"printed", false}, {"printer", ""}}));
    EXPECT_EQ(notes.size(), 1u);
    // The session is gone by the answer: nothing is sent.
    auto answer = printer->jobs[0].answer;
    session.reset();
    answer(true, "Office");
    EXPECT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace kn
