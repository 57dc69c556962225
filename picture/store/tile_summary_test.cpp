#include "picture/store/tile_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "platform/crypto/base64.h"

namespace kn {
namespace {

// Probe positions from a SplitMix64 written in Python, as the host's side could be.
TEST(TileSummary, ProbesMatchAPythonReference) {
    const char* script =
        "M=(1<<64)-1\n"
        "def sm(v):\n"
        " z=(v+0x9E3779B97F4A7C15)&M\n"
        " z=((z^(z>>30))*0xBF58476D1CE4E5B9)&M\n"
        " z=((z^(z>>27))*0x94D049BB133111EB)&M\n"
        " return z^(z>>31)\n"
        "for x in [0,1,0xDEADBEEFCAFEF00D,M]:\n"
        " h1=sm(x);h2=sm(x^0xA0761D6478BD642F)|1\n"
        " print(' '.join(str(((h1+j*h2)&M)%1600) for j in range(11)))\n";
    std::string command = "python3 -c \"" + std::string(script) + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    TileSummary summary = TileSummary::sized(100);
    ASSERT_EQ(summary.bytes.size(), 200u);
    for (std::uint64_t x : {0ull, 1ull, 0xDEADBEEFCAFEF00Dull, ~0ull}) {
        char line[512] = {};
        ASSERT_TRUE(fgets(line, sizeof line, pipe.get()));
        std::istringstream in(line);
        for (int j = 0; j < 11; ++j) {
            std::uint64_t expected;
            in >> expected;
            EXPECT_EQ(summary.position(x, j), expected) << x << " probe " << j;
        }
    }
}

TEST(TileSummary, SizesAndMembership) {
    EXPECT_EQ(TileSummary::sized(1).bytes.size(), 128u);
    EXPECT_EQ(TileSummary::sized(100).bytes.size(), 200u);
    EXPECT_EQ(TileSummary::sized(131072).bytes.size(), 262144u);
    TileSummary s = TileSummary::sized(10);
    s.insert(42);
    s.insert(42 ^ kFineKeyMask);
    EXPECT_TRUE(s.contains(42));
    EXPECT_TRUE(s.contains(42 ^ kFineKeyMask));
    EXPECT_FALSE(s.contains(43));
    EXPECT_TRUE((TileSummary{0, {}}).contains(12345));
}

TEST(TileSummary, ChunksAndTheReceiversRules) {
    TileSummary big{11, std::vector<std::uint8_t>(24001)};
    for (std::size_t i = 0; i < big.bytes.size(); ++i) big.bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto chunks = summaryChunks(big);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2]["at"], 24000);
    EXPECT_EQ(chunks[2]["of"], 24001);
    EXPECT_EQ(crypto::base64Decode(chunks[2]["d"].get<std::string>())->size(), 1u);

    SummaryAssembler host;
    EXPECT_EQ(host.take(chunks[0]), SummaryAssembler::Outcome::partial);
    EXPECT_EQ(host.take(chunks[1]), SummaryAssembler::Outcome::partial);
    EXPECT_EQ(host.take(chunks[2]), SummaryAssembler::Outcome::complete);
    ASSERT_TRUE(host.summary());
    EXPECT_EQ(host.summary()->bytes, big.bytes);
    EXPECT_EQ(host.summary()->probes, 11);
    EXPECT_EQ(host.take(summaryIdentity("abc", 3)), SummaryAssembler::Outcome::identity);
    EXPECT_EQ(host.storeID(), "abc");

    auto chunk = [](std::int64_t at, std::int64_t of, std::string d, std::optional<std::int64_t> k) {
        nlohmann::json m = {{"t", "codec-store"}, {"at", at}, {"of", of}, {"d", d}};
        if (k) m["k"] = *k;
        return m;
    };
    std::string eight = crypto::base64Encode(std::vector<std::uint8_t>(8, 0xFF));
    std::string seven = crypto::base64Encode(std::vector<std::uint8_t>(7, 0xFF));
    struct Case {
        const char* name;
        nlohmann::json message;
        SummaryAssembler::Outcome outcome;
    } cases[] = {
        {"too large", chunk(0, 8000001, eight, 11), SummaryAssembler::Outcome::ignored},
        {"not Base64", chunk(0, 8, "!!!", 11), SummaryAssembler::Outcome::ignored},
        {"past the end", chunk(4, 8, eight, 11), SummaryAssembler::Outcome::ignored},
        {"negative offset", chunk(-1, 8, eight, 11), SummaryAssembler::Outcome::ignored},
        {"no d", nlohmann::json{{"at", 0}, {"of", 8}}, SummaryAssembler::Outcome::ignored},
        {"seven bytes", chunk(0, 7, seven, 11), SummaryAssembler::Outcome::refused},
        {"k 17", chunk(0, 8, eight, 17), SummaryAssembler::Outcome::refused},
        {"k 16", chunk(0, 8, eight, 16), SummaryAssembler::Outcome::complete},
        {"no k", chunk(0, 8, eight, std::nullopt), SummaryAssembler::Outcome::complete},
    };
    for (const Case& c : cases) {
        SummaryAssembler fresh;
        EXPECT_EQ(fresh.take(c.message), c.outcome) << c.name;
    }
    SummaryAssembler noK;
    noK.take(chunk(0, 8, eight, std::nullopt));
    EXPECT_EQ(noK.summary()->probes, 11);
    // A refused filter leaves the host without a summary, also after a good one.
    EXPECT_EQ(host.take(chunk(0, 8, eight, 17)), SummaryAssembler::Outcome::refused);
    EXPECT_FALSE(host.summary());
}

}  // namespace
}  // namespace kn
