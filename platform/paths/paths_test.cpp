#include "platform/paths/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace fs = std::filesystem;
namespace paths = kn::paths;

namespace {

// Sets environment variables for one test and puts the old values back afterwards.
class Env {
public:
    void set(const std::string& name, std::optional<std::string> value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~Env() {
        for (auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class PathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = fs::temp_directory_path() / ("kn_paths_test_" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "KESTRELON_ROOT"})
            env_.set(v, std::nullopt);
        env_.set("HOME", "/home/tester");
    }
    void TearDown() override { fs::remove_all(scratch_); }

    fs::path scratch_;
    Env env_;
};

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

}  // namespace

TEST_F(PathsTest, PerUserFoldersFollowXdgVariablesAndFallBackToHome) {
    struct Case {
        const char* variable;
        std::optional<std::string> value;
        fs::path (*folder)();
        const char* expected;
    };
    const Case cases[] = {
        {"XDG_DATA_HOME", std::nullopt, paths::applicationSupport, "/home/tester/.local/share/Kestrelon"},
        {"XDG_DATA_HOME", "/data", paths::applicationSupport, "/data/Kestrelon"},
        {"XDG_DATA_HOME", "relative/data", paths::applicationSupport, "/home/tester/.local/share/Kestrelon"},
        {"XDG_DATA_HOME", "", paths::applicationSupport, "/home/tester/.local/share/Kestrelon"},
        {"XDG_CACHE_HOME", std::nullopt, paths::caches, "/home/tester/.cache/Kestrelon"},
        {"XDG_CACHE_HOME", "/c", paths::caches, "/c/Kestrelon"},
        {"XDG_CONFIG_HOME", std::nullopt, paths::configuration, "/home/tester/.config/Kestrelon"},
        {"XDG_CONFIG_HOME", "/cfg", paths::configuration, "/cfg/Kestrelon"},
        {"XDG_CONFIG_HOME", std::nullopt, paths::autostart, "/home/tester/.config/autostart"},
        {"XDG_CONFIG_HOME", "/cfg", paths::autostart, "/cfg/autostart"},
    };
    for (const auto& c : cases) {
        env_.set(c.variable, c.value);
        EXPECT_EQ(c.folder(), fs::path(c.expected)) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST_F(PathsTest, MachineWideFoldersMoveUnderKestrelonRoot) {
    struct Case {
        fs::path (*folder)();
        const char* plain;
    };
    const Case cases[] = {
        {paths::machineSupport, "/var/lib/kestrelon"},
        {paths::runtimeDir, "/run/kestrelon"},
        {paths::logs, "/var/log/kestrelon"},
        {paths::managed, "/etc/kestrelon/managed"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.folder(), fs::path(c.plain));
    env_.set("KESTRELON_ROOT", "/tmp/root");
    for (const auto& c : cases) EXPECT_EQ(c.folder(), fs::path("/tmp/root") / fs::path(c.plain).relative_path());
    env_.set("KESTRELON_ROOT", "");
    for (const auto& c : cases) EXPECT_EQ(c.folder(), fs::path(c.plain));
}

TEST_F(PathsTest, DownloadsComesFromUserDirsFile) {
    env_.set("XDG_CONFIG_HOME", scratch_.string());
    EXPECT_EQ(paths::downloads(), fs::path("/home/tester/Downloads")) << "no file";
    struct Case {
        const char* contents;
        const char* expected;
    };
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n",
         "/home/tester/Herunterladen"},
        {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"\n", "/srv/incoming"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/My \\\"Files\\\"\"\n", "/home/tester/My \"Files\""},
        {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/tester"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/home/tester/b"},  // last wins
        {"XDG_DOWNLOAD_DIR=\"relative/dl\"\n", "/home/tester/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOMEWORK/dl\"\n", "/home/tester/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/unterminated\n", "/home/tester/Downloads"},
        {"#XDG_DOWNLOAD_DIR=\"$HOME/commented\"\n", "/home/tester/Downloads"},
        {"XDG_DOWNLOAD_DIR_OLD=\"$HOME/other\"\n", "/home/tester/Downloads"},
    };
    for (const auto& c : cases) {
        std::ofstream(scratch_ / "user-dirs.dirs", std::ios::trunc) << c.contents;
        EXPECT_EQ(paths::downloads(), fs::path(c.expected)) << c.contents;
    }
    // The desktop folder is read from the same file; the first case names it.
    std::ofstream(scratch_ / "user-dirs.dirs", std::ios::trunc) << cases[0].contents;
    EXPECT_EQ(paths::desktop(), fs::path("/home/tester/Desktop"));
    std::ofstream(scratch_ / "user-dirs.dirs", std::ios::trunc) << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
    EXPECT_EQ(paths::desktop(), fs::path("/home/tester/Schreibtisch"));
    std::ofstream(scratch_ / "user-dirs.dirs", std::ios::trunc) << "";
    EXPECT_EQ(paths::desktop(), fs::path("/home/tester/Desktop"));
}

TEST_F(PathsTest, EnsureDirectoryMakesParentsAndSetsTheModeExactly) {
    fs::path folder = scratch_ / "a" / "b" / "c";
    ASSERT_TRUE(paths::ensureDirectory(folder, 0700));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(scratch_ / "a"), 0700u);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(paths::ensureDirectory(folder, 0700));
    EXPECT_EQ(modeOf(folder), 0700u) << "a loosened mode is corrected";

    std::ofstream(scratch_ / "file") << "x";
    auto onFile = paths::ensureDirectory(scratch_ / "file", 0700);
    ASSERT_FALSE(onFile);
    auto underFile = paths::ensureDirectory(scratch_ / "file" / "sub", 0700);
    ASSERT_FALSE(underFile);
    EXPECT_FALSE(underFile.error().message.empty());
}

TEST_F(PathsTest, WriteAtomicallyReplacesTheFileWithTheMode) {
    fs::path file = scratch_ / "data.json";
    std::ofstream(file) << "old";
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(paths::writeAtomically(file, "new contents", 0600));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "new contents");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator()), 1) << "no temporary left";

    // The target is a folder: the rename fails, the error is reported and no temporary is left behind.
    fs::create_directories(scratch_ / "taken" / "inner");
    EXPECT_FALSE(paths::writeAtomically(scratch_ / "taken", "x", 0600));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), fs::directory_iterator()), 2);
}

TEST_F(PathsTest, VideosComesFromUserDirsFileAndDatesDoNotFollowLinks) {
    env_.set("XDG_CONFIG_HOME", scratch_.string());
    EXPECT_EQ(paths::videos(), fs::path("/home/tester/Videos"));
    std::ofstream(scratch_ / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    EXPECT_EQ(paths::videos(), fs::path("/home/tester/Filme"));
    EXPECT_EQ(paths::downloads(), fs::path("/home/tester/dl"));

    std::ofstream(scratch_ / "file") << "x";
    fs::create_symlink(scratch_ / "file", scratch_ / "link");
    auto file = paths::fileDates(scratch_ / "file");
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->regular);
    ASSERT_TRUE(file->modified);
    EXPECT_LT(std::chrono::abs(*file->modified - std::chrono::system_clock::now()), std::chrono::minutes(1));
    auto link = paths::fileDates(scratch_ / "link");
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->regular);
    EXPECT_FALSE(paths::fileDates(scratch_)->regular);
    EXPECT_FALSE(paths::fileDates(scratch_ / "missing"));
}
