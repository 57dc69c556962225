#include "platform/log/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/log_capture.h"

TEST(Log, WritesOneSentenceWithProductAndArea) {
    kn::testing::LogCapture capture;
    kn::log::write("host", "session started");
    kn::log::line("KestrelonRTC: engine ready");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Kestrelon host: session started", "KestrelonRTC: engine ready"}));
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    kn::testing::LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 100; ++i) kn::log::write("test", "thread " + std::to_string(t));
        });
    for (auto& th : threads) th.join();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (auto& l : lines) EXPECT_EQ(l.rfind("Kestrelon test: thread ", 0), 0u);
}
