#include "connect/rtc/candidate_message.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

TEST(CandidateMessage, ReadsOrRefuses) {
    const std::string line = "candidate:1 1 udp 2122260223 192.0.2.9 50000 typ host";
    struct Case {
        const char* json;
        std::optional<std::pair<std::string, int>> midAndIndex;
    };
    const std::vector<Case> cases = {
        {R"({"candidate":"LINE","mid":"0","index":1})", std::pair{"0", 1}},
        {R"({"candidate":"LINE","mid":"","index":"2"})", std::pair{"", 0}},
        {R"({"candidate":"LINE","mid":7})", std::pair{"", 0}},
        {R"({"candidate":"LINE","index":-2147483648})", std::pair{"", -2147483648}},
        {R"({"candidate":"LINE","index":2147483647})", std::pair{"", 2147483647}},
        {R"({"candidate":"LINE","index":3.0})", std::pair{"", 3}},
        {R"({"candidate":"LINE","index":2147483648})", std::nullopt},
        {R"({"candidate":"LINE","index":-2147483649})", std::nullopt},
        {R"({"candidate":"LINE","index":18446744073709551615})", std::nullopt},
        {R"({"candidate":"LINE","index":1.5})", std::nullopt},
        {R"({"candidate":"LINE","index":1e300})", std::nullopt},
        {R"({"candidate":"","index":0})", std::nullopt},
        {R"({"candidate":5})", std::nullopt},
        {R"({"mid":"0"})", std::nullopt},
        {R"(["candidate"])", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string text = c.json;
        if (auto at = text.find("LINE"); at != std::string::npos) text.replace(at, 4, line);
        auto candidate = candidateFromMessage(Json::parse(text));
        ASSERT_EQ(candidate.has_value(), c.midAndIndex.has_value()) << c.json;
        if (!candidate) continue;
        EXPECT_EQ(candidate->candidate, line);
        EXPECT_EQ(candidate->sdpMid, c.midAndIndex->first) << c.json;
        EXPECT_EQ(candidate->sdpMLineIndex, c.midAndIndex->second) << c.json;
    }
}

}  // namespace
}  // namespace kn
