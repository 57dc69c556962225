#include "host/dispatch/print_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/dispatch/sent_session.h"
#include "platform/print/printer.h"
#include "testing/main_loop.h"
#include "testing/private_cupsd.h"

namespace kn {
namespace {

namespace fs = std::filesystem;

struct PrintQueueTest : ::testing::Test {
    PrintQueueTest() {
        fs::create_directories(root);
        std::ofstream(root / "a.pdf") << "%PDF-1.4\n%a\n";
        std::ofstream(root / "b.pdf") << "%PDF-1.4\n%b\n";
        std::ofstream(root / "broken.pdf") << "<html>";
    }
    ~PrintQueueTest() override { fs::remove_all(root); }

    PrintRequests::Job job(const std::string& name) {
        return {root / (name + ".pdf"), name, "Ana", "111222333", [this, name](bool printed, std::optional<std::string> printer) {
                    answers.push_back(name + (printed ? " printed on " + printer.value_or("?") : " not printed") +
                                      (printer || printed ? "" : " (no printer)"));
                }};
    }
    std::shared_ptr<PrintQueue> queue(std::function<Result<std::string>(const fs::path&, const std::string&)> print) {
        return std::make_shared<PrintQueue>(PrintQueue::Parts{
            [this](const PrintRequests::Job& j, std::function<void(bool)> answer) {
                asked.push_back(j.title);
                pending.push_back(std::move(answer));
            },
            std::move(print)});
    }

    fs::path root = fs::temp_directory_path() / ("kn-print-queue-" + std::to_string(::getpid()));
    std::vector<std::string> asked, answers, printed;
    std::vector<std::function<void(bool)>> pending;
};

TEST_F(PrintQueueTest, OneRequestAtATimeAndEveryJobAnswered) {
    auto q = queue([this](const fs::path& pdf, const std::string& title) -> Result<std::string> {
        printed.push_back(pdf.filename().string());
        if (title == "b") return failure("out of paper");
        return std::string("Office");
    });
    q->enqueue(job("a"));
    q->enqueue(job("broken"));  // can't be opened: dropped when its turn comes
    q->enqueue(job("b"));
    q->enqueue(job("a"));
    EXPECT_EQ(asked, (std::vector<std::string>{"a"}));  // the others wait
    EXPECT_EQ(q->waiting(), 3u);

    pending[0](true);
    pending[0](false);  // a second answer to the same request changes nothing
    ASSERT_TRUE(testing::runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(asked, (std::vector<std::string>{"a", "b"}));
    pending[1](true);  // the printer fails
    ASSERT_TRUE(testing::runUntil([&] { return answers.size() == 3; }));
    pending[2](false);  // declined: nothing printed
    EXPECT_EQ(answers, (std::vector<std::string>{"a printed on Office", "broken not printed (no printer)",
                                                 "b not printed (no printer)", "a not printed (no printer)"}));
    EXPECT_EQ(printed, (std::vector<std::string>{"a.pdf", "b.pdf"}));
    EXPECT_FALSE(q->showing());
}

TEST_F(PrintQueueTest, NobodyToAskPrintsNothing) {
    auto q = std::make_shared<PrintQueue>(PrintQueue::Parts{{}, [this](const fs::path&, const std::string&) -> Result<std::string> {
                                                                printed.push_back("x");
                                                                return std::string("Office");
                                                            }});
    q->enqueue(job("a"));
    EXPECT_EQ(answers, (std::vector<std::string>{"a not printed (no printer)"}));
    EXPECT_TRUE(printed.empty());
}

TEST_F(PrintQueueTest, TheTechniciansDocumentLandsInThePrintersFileAndTheTechnicianHears) {
    testing::PrivateCupsd cupsd;
    if (!cupsd.ready()) GTEST_SKIP() << "no private print scheduler: " << cupsd.why();
    auto q = std::make_shared<PrintQueue>(PrintQueue::Parts{
        [](const PrintRequests::Job&, std::function<void(bool)> answer) { answer(true); },
        [server = cupsd.server()](const fs::path& pdf, const std::string& title) { return print::printFile(pdf, title, server); }});
    DroppedFiles::Parts p;
    p.printer = q;
    std::vector<std::string> notes;
    p.noteOnce = [&](const ControlledSession&, const std::string& text) { notes.push_back(text); };
    DroppedFiles files(std::move(p));
    auto session = testing::technicianSession("S1", "Ana", ControlledSession::Mode::screen);

    files.enqueuePrintJob(root / "a.pdf", "Invoice", session);
    ASSERT_TRUE(testing::runUntil([&] { return !session->sent.empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(session->sent[0], (Json{{"t", "print-result"}, {"title", "Invoice"}, {"printed", true}, {"printer", "printer"}}));
    ASSERT_TRUE(cupsd.waitForOutput(12)) << cupsd.log();
    EXPECT_EQ(cupsd.printed(), "%PDF-1.4\n%a\n");
    ASSERT_EQ(notes.size(), 1u);
}

}  // namespace
}  // namespace kn
