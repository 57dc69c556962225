#include "connect/host_token.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"

namespace kn {
namespace {

namespace fs = std::filesystem;

// A keychain that refuses every write, as a locked keyring does.
class LockedKeychain final : public Keychain {
    Result<std::optional<std::string>> doRead(std::string_view, std::string_view) override { return std::nullopt; }
    Result<void> doWrite(std::string_view, std::string_view, std::string_view) override {
        return failure("the keyring is locked", 1);
    }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override { return std::map<std::string, std::string>{}; }
};

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("kn-host-token-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(dir / "managed"); }
    ~Folder() { fs::remove_all(dir); }
    std::string settingsFile() const {
        std::ifstream in(dir / "defaults.json");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST(HostToken, KeptInTheKeychainAndMovedOutOfTheSettings) {
    Folder folder;
    UserDefaults defaults(folder.dir / "defaults.json", folder.dir / "managed");
    FileKeychain keychain(folder.dir / "keychain");

    // A token an earlier version left in the settings is read and moved.
    (void)defaults.set("hostToken", Json("legacy-token"));
    EXPECT_EQ(loadHostToken(defaults, keychain), "legacy-token");
    EXPECT_FALSE(defaults.string("hostToken"));
    EXPECT_EQ(folder.settingsFile().find("legacy-token"), std::string::npos);
    EXPECT_EQ(*keychain.read("hostToken"), "legacy-token");
    EXPECT_EQ(knownHostToken(), "legacy-token");

    // A new registration's token replaces it, and a stale copy in the settings goes.
    (void)defaults.set("hostToken", Json("stale"));
    EXPECT_TRUE(saveHostToken(defaults, keychain, "new-token"));
    EXPECT_FALSE(defaults.string("hostToken"));
    EXPECT_EQ(loadHostToken(defaults, keychain), "new-token");
    EXPECT_EQ(folder.settingsFile().find("new-token"), std::string::npos);

    // A locked keyring: the token holds for this run, and nothing is written in the clear.
    LockedKeychain locked;
    UserDefaults other(folder.dir / "other.json", folder.dir / "managed");
    EXPECT_FALSE(saveHostToken(other, locked, "run-only"));
    EXPECT_EQ(knownHostToken(), "run-only");
    EXPECT_FALSE(other.string("hostToken"));
    (void)other.set("hostToken", Json("left-behind"));
    EXPECT_EQ(loadHostToken(other, locked), "left-behind") << "read where it is while the keyring refuses it";
    EXPECT_EQ(other.string("hostToken"), "left-behind");

    UserDefaults empty(folder.dir / "empty.json", folder.dir / "managed");
    FileKeychain none(folder.dir / "none");
    EXPECT_FALSE(loadHostToken(empty, none));
    EXPECT_FALSE(knownHostToken());
}

}  // namespace
}  // namespace kn
