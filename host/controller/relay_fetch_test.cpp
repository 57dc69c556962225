// Relay paths: the splitter, and fetching only what this computer named to the session.

#include "host/controller/relay_fetch.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/log/log.h"

namespace kn {
namespace {

TEST(RelayPath, Splitter) {
    struct Case {
        std::string text;
        std::optional<RelayPath> parts;
    } cases[] = {
        {"kestrelon-relay:7:/Users/a/b:c.txt", RelayPath{7, "/Users/a/b:c.txt"}},
        {"kestrelon-relay:0:/a", RelayPath{0, "/a"}},
        {"kestrelon-relay::/a", std::nullopt},
        {"kestrelon-relay:seven:/a", std::nullopt},
        {"kestrelon-relay:7", std::nullopt},
        {"kestrelon-relay:7:", std::nullopt},
        {"kestrelon-relay:-7:/a", std::nullopt},
        {"kestrelon-relay:+7:/a", std::nullopt},
        {"kestrelon-relay:99999999999999999999999:/a", std::nullopt},
        {"/home/a/file", std::nullopt},
    };
    for (auto& c : cases) {
        EXPECT_EQ(relayPathParts(c.text), c.parts) << c.text;
        if (c.parts) {
            EXPECT_EQ(relayPathText(*c.parts), c.text);
        }
    }
}

struct RelayFixture : ::testing::Test {
    RelayFixture() {
        temp = std::filesystem::temp_directory_path() / ("kn-relay-" + std::to_string(::getpid()));
        std::filesystem::create_directories(temp);
        log::setObserver([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~RelayFixture() override {
        log::setObserver(nullptr);
        std::filesystem::remove_all(temp);
    }
    RelayFetch make() {
        RelayFetch::Parts parts;
        parts.temporary = temp;
        parts.window = [this](std::int64_t window) -> std::optional<RelayFetch::Fetcher> {
            if (window != 7) return std::nullopt;
            return [this](const std::string& path, const std::filesystem::path& folder, auto done) {
                asked.push_back(path);
                folders.push_back(folder);
                if (fails) return done(std::nullopt);
                auto item = folder / std::filesystem::path(path).filename();
                std::ofstream(item) << "data";
                done(item);
            };
        };
        return RelayFetch(parts);
    }
    std::size_t foldersLeft() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(temp), {}));
    }
    std::filesystem::path temp;
    std::vector<std::string> lines, asked;
    std::vector<std::filesystem::path> folders;
    bool fails = false;
};

TEST_F(RelayFixture, OnlyNamedPathsAreFetchedAndTheirFoldersGo) {
    auto relay = make();
    const std::string named = "kestrelon-relay:7:/Users/a/b:c.txt";
    relay.offered("s1", named);
    std::vector<std::shared_ptr<FetchedItem>> got;
    auto keep = [&](std::shared_ptr<FetchedItem> item) { got.push_back(std::move(item)); };
    // Never named, or named to another session: refused without asking the window.
    relay.fetch("s1", "kestrelon-relay:7:/etc/shadow", keep);
    relay.fetch("s2", named, keep);
    EXPECT_EQ(got, (std::vector<std::shared_ptr<FetchedItem>>{nullptr, nullptr}));
    EXPECT_TRUE(asked.empty());
    got.clear();
    // Named: the whole path below, colon included; each request its own folder.
    relay.fetch("s1", named, keep);
    relay.fetch("s1", named, keep);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_EQ(asked, (std::vector<std::string>{"/Users/a/b:c.txt", "/Users/a/b:c.txt"}));
    EXPECT_NE(folders[0], folders[1]);
    EXPECT_EQ(folders[0].filename().string().rfind("Kestrelon-relay-", 0), 0u);
    EXPECT_EQ(folders[0].filename().string().size(), 16u + 36u);
    EXPECT_EQ(foldersLeft(), 2u);
    got.clear();  // sent: the folders go
    EXPECT_EQ(foldersLeft(), 0u);
    // A failed fetch: one line with "failed", none, no folder left.
    fails = true;
    lines.clear();
    relay.fetch("s1", named, keep);
    ASSERT_EQ(got, std::vector<std::shared_ptr<FetchedItem>>{nullptr});
    EXPECT_EQ(lines, std::vector<std::string>{"Kestrelon host: dragged b:c.txt fetched from the session below: failed"});
    EXPECT_EQ(foldersLeft(), 0u);
    // The window closed: what it offered is forgotten, and no folder is made.
    got.clear();
    fails = false;
    relay.windowClosed(7);
    relay.fetch("s1", named, keep);
    EXPECT_EQ(got, std::vector<std::shared_ptr<FetchedItem>>{nullptr});
    EXPECT_EQ(foldersLeft(), 0u);
}

}  // namespace
}  // namespace kn
