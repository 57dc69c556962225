#include "picture/codec/host/process_cpu.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

TEST(ProcessCPU, NamesLoseOneNumberedSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"kestrelon.codec.encode 0x1a2b", "kestrelon.codec.encode"},
        {"kestrelon.codec.encode 0x3c4d", "kestrelon.codec.encode"},
        {"worker.12", "worker"},
        {"render.pass", "render.pass"},
        {"abc 0xZZ", "abc 0xZZ"},
        {"worker.1.2", "worker.1"},
    };
    for (auto [name, clean] : cases) EXPECT_EQ(ProcessCPU::cleanName(name), clean) << name;
}

TEST(ProcessCPU, DescribeGroupsThreadsInPercentOfOneProcessor) {
    std::map<std::uint64_t, std::pair<std::string, double>> before{{1, {"main", 1.0}}, {2, {"", 0.0}}};
    std::map<std::uint64_t, std::pair<std::string, double>> after{
        {1, {"main", 1.5}}, {2, {"", 0.1}}, {3, {"", 0.2}}, {4, {"tiny", 0.004}}, {5, {"kestrelon.codec.encode", 0.3}}};
    EXPECT_EQ(ProcessCPU::describe(before, after, 10, 5, 11, 6.2),
              "CPU 120 % (main 50, workers 30, kestrelon.codec.encode 30, tiny 0)");
    // Nine busy groups: the eight largest; samples at one instant count 1 ms.
    std::map<std::uint64_t, std::pair<std::string, double>> nine;
    for (std::uint64_t i = 1; i <= 9; ++i) nine[i] = {"g" + std::to_string(i), double(i)};
    auto text = ProcessCPU::describe({}, nine, 3, 0, 3, 0);
    EXPECT_EQ(text.find("g1 "), std::string::npos);
    EXPECT_NE(text.find("g9 900000"), std::string::npos);
    EXPECT_EQ(ProcessCPU::describe({}, {}, 0, 0, 1, 0), "CPU 0 % ()");
}

TEST(ProcessCPU, SerialQueueThreadsKeepTheirFullLabel) {
    auto queue = dispatch::makeSerialQueue("kestrelon.codec.encode");
    std::atomic<bool> stop{false};
    queue->async([&] {
        while (!stop) {
        }
    });
    bool found = false;
    for (int i = 0; i < 200 && !found; ++i) {
        auto s = ProcessCPU::sample();
        for (const auto& [id, entry] : s.threads) found |= entry.first == "kestrelon.codec.encode";
        EXPECT_GT(s.threads.size(), 0u);
    }
    stop = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kn
