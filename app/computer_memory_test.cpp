#include "app/computer_memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

// The viewer's per-computer memory through the session settings: what it stores comes back per computer,
// kinds the settings do not know are not stored, and an unknown computer reads as automatic, fast, no rate.
TEST(SettingsComputerMemory, KeepsEachComputersPictureLinkAndRate) {
    dispatch::ManualClock clock;
    char pattern[] = "/tmp/kn-memory-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    struct Cleanup {
        std::filesystem::path path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{folder};
    UserDefaults defaults(folder / "defaults.json", folder / "managed");
    SettingsComputerMemory memory(defaults);
    EXPECT_EQ(memory.picture("111222333"), "auto");
    EXPECT_FALSE(memory.slowLink("111222333"));
    EXPECT_EQ(memory.linkRate("111222333"), 0);

    memory.setPicture("111222333", "video");
    memory.setPicture("444555666", "no-such-kind");
    memory.setSlowLink(true, "111222333");
    memory.setLinkRate(4321, "111222333");
    EXPECT_EQ(memory.picture("111222333"), "video");
    EXPECT_EQ(memory.picture("444555666"), "auto");
    EXPECT_TRUE(memory.slowLink("111222333"));
    EXPECT_FALSE(memory.slowLink("444555666"));
    EXPECT_EQ(memory.linkRate("111222333"), 4321);
    EXPECT_EQ(memory.linkRate("444555666"), 0);
}

}  // namespace
}  // namespace kn
