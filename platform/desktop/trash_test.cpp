#include "platform/desktop/trash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace kn::desktop {
namespace {

namespace fs = std::filesystem;

TEST(Trash, AFileMovesIntoTheHomeTrashAndAMissingOneStaysAFailure) {
    const fs::path dir = fs::temp_directory_path() / ("kn-trash-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    const char* before = std::getenv("XDG_DATA_HOME");
    const std::string saved = before ? before : "";
    setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::ofstream(dir / "Kestrelon old.mp4") << "mp4";

    EXPECT_TRUE(moveToTrash(dir / "Kestrelon old.mp4"));
    EXPECT_FALSE(fs::exists(dir / "Kestrelon old.mp4"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "files" / "Kestrelon old.mp4"));
    EXPECT_TRUE(fs::exists(dir / "data" / "Trash" / "info" / "Kestrelon old.mp4.trashinfo"));
    EXPECT_FALSE(moveToTrash(dir / "missing.mp4"));

    if (before) setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kn::desktop
