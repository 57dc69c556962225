#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "platform/keychain/keychain.h"
#include "testing/log_capture.h"

namespace fs = std::filesystem;
using kn::FileKeychain;

namespace {

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class FileKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_ = fs::temp_directory_path() / ("kn_keychain_test_" + std::to_string(::getpid()));
    fs::path folder_ = root_ / "Kestrelon" / "keychain";
};

}  // namespace

TEST_F(FileKeychainTest, KeepsBinarySecretsPerServiceAndAccountInAPrivateFile) {
    FileKeychain keychain(folder_);
    EXPECT_EQ(keychain.read("account-token").value(), std::nullopt) << "nothing made by a read";
    EXPECT_FALSE(fs::exists(folder_));

    const std::string binary("\x00\xff\x01 secret\n\x80", 12);
    ASSERT_TRUE(keychain.write("device-identity-p256", binary));
    ASSERT_TRUE(keychain.write("account-token", "tok-1"));
    ASSERT_TRUE(keychain.write("account-token", "tok-2"));  // replaces
    ASSERT_TRUE(keychain.write("account-token", "other service", "ch.halverstrand.kestrelon.browser"));
    ASSERT_TRUE(keychain.write("empty", ""));

    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ / "items.json"), 0600u);
    std::string onDisk = readText(folder_ / "items.json");
    EXPECT_EQ(onDisk.find("tok-2"), std::string::npos) << "values are not stored as plain text";

    FileKeychain reopened(folder_);
    EXPECT_EQ(reopened.read("device-identity-p256").value(), binary);
    EXPECT_EQ(reopened.read("account-token").value(), "tok-2");
    EXPECT_EQ(reopened.read("account-token", "ch.halverstrand.kestrelon.browser").value(), "other service");
    EXPECT_EQ(reopened.read("Account-Token").value(), std::nullopt) << "account names are case-sensitive";
    EXPECT_EQ(reopened.read("empty").value(), "");
    EXPECT_EQ(reopened.loadAll().value(),
              (std::map<std::string, std::string>{{"account-token", "tok-2"}, {"device-identity-p256", binary}, {"empty", ""}}));
    EXPECT_EQ(reopened.loadAll("ch.halverstrand.kestrelon.browser").value(),
              (std::map<std::string, std::string>{{"account-token", "other service"}}));
    EXPECT_TRUE(reopened.loadAll("unknown").value().empty());

    ASSERT_TRUE(reopened.remove("account-token"));
    ASSERT_TRUE(reopened.remove("account-token")) << "removing what is not there succeeds";
    EXPECT_EQ(reopened.read("account-token").value(), std::nullopt);
    EXPECT_EQ(reopened.read("account-token", "ch.halverstrand.kestrelon.browser").value(), "other service");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(FileKeychainTest, LoosenedModesAreSetBack) {
    FileKeychain keychain(folder_);
    ASSERT_TRUE(keychain.write("a", "1"));
    ::chmod(folder_.c_str(), 0755);
    ::chmod((folder_ / "items.json").c_str(), 0644);
    EXPECT_EQ(keychain.read("a").value(), "1");
    EXPECT_EQ(modeOf(folder_), 0700u);
    EXPECT_EQ(modeOf(folder_ / "items.json"), 0600u);
}

TEST_F(FileKeychainTest, AWriteThatCannotBeStoredIsReported) {
    // Tests run as root, where mode bits stop no write, so each case breaks the store's place itself.
    struct Case {
        const char* name;
        void (*breakIt)(const fs::path& folder);
    };
    const Case cases[] = {
        {"the folder's parent is a regular file",
         [](const fs::path& folder) { std::ofstream(folder.parent_path()) << "not a folder"; }},
        {"the folder is a regular file",
         [](const fs::path& folder) {
             fs::create_directories(folder.parent_path());
             std::ofstream(folder) << "not a folder";
         }},
        {"the store file's place is taken by a folder",
         [](const fs::path& folder) { fs::create_directories(folder / "items.json" / "inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        c.breakIt(folder_);
        FileKeychain keychain(folder_);
        auto written = keychain.write("unattended-host", "s3cret");
        ASSERT_FALSE(written);
        EXPECT_FALSE(written.error().message.empty());
        EXPECT_EQ(written.error().message.find("s3cret"), std::string::npos);
        EXPECT_FALSE(keychain.read("unattended-host").has_value() && keychain.read("unattended-host").value());
    }
}

TEST_F(FileKeychainTest, ADamagedFileIsReportedAndNeverOverwritten) {
    fs::create_directories(folder_);
    const std::string damaged = R"({"ch.halverstrand.kestrelon": {"account-token": "not base64!"}})";
    std::ofstream(folder_ / "items.json") << damaged;
    kn::testing::LogCapture log;
    FileKeychain keychain(folder_);
    EXPECT_FALSE(keychain.read("account-token"));
    EXPECT_FALSE(keychain.loadAll());
    EXPECT_FALSE(keychain.write("other", "x"));
    EXPECT_FALSE(keychain.remove("account-token"));
    EXPECT_EQ(readText(folder_ / "items.json"), damaged);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Kestrelon keychain: the keychain file "));
}
