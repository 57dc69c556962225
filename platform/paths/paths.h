#pragma once
// Where the program keeps its files.
//
// Per-user folders follow the XDG base directories and move with XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_CONFIG_HOME; machine-wide folders move under KESTRELON_ROOT when it is set (tests point it at a
// scratch folder). The environment is read on every call, so a change takes effect at once. None of
// these functions creates anything: callers that write call ensureDirectory first.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/base/error.h"

namespace kn::paths {

// $XDG_DATA_HOME/Kestrelon, else ~/.local/share/Kestrelon: the program's own data files.
std::filesystem::path applicationSupport();
// $XDG_CACHE_HOME/Kestrelon, else ~/.cache/Kestrelon: files that can be rebuilt.
std::filesystem::path caches();
// $XDG_CONFIG_HOME/Kestrelon, else ~/.config/Kestrelon: the user's settings (defaults.json).
std::filesystem::path configuration();
// The user's download folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Downloads.
std::filesystem::path downloads();
// The user's desktop folder: XDG_DESKTOP_DIR from the same file, else ~/Desktop.
std::filesystem::path desktop();
// The user's videos folder: XDG_VIDEOS_DIR from the same file, else ~/Videos.
std::filesystem::path videos();
// The user's pictures folder: XDG_PICTURES_DIR from the same file, else ~/Pictures.
std::filesystem::path pictures();

// What a listing needs of one entry, read without following a link (a link is no regular file). The
// file system gives a creation time only where it keeps one.
struct FileDates {
    bool regular = false;
    std::optional<std::chrono::system_clock::time_point> created, modified;
};
// None when the entry cannot be read.
std::optional<FileDates> fileDates(const std::filesystem::path& path);
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart: the desktop's entries started at login.
std::filesystem::path autostart();

// Machine-wide folders, each under $KESTRELON_ROOT when it is set.
std::filesystem::path machineSupport();  // /var/lib/kestrelon
std::filesystem::path runtimeDir();      // /run/kestrelon (sockets)
std::filesystem::path logs();            // /var/log/kestrelon
std::filesystem::path managed();         // /etc/kestrelon/managed (managed-preference files)

// The user's home folder: $HOME, else the password database's entry.
std::filesystem::path home();

// Makes the folder (and any missing parents, with the same mode) and leaves the folder itself with
// exactly the given mode, correcting it when it differs. Fails when the path exists and is not a
// folder, or when a folder cannot be made or its mode cannot be set.
Result<void> ensureDirectory(const std::filesystem::path& folder, mode_t mode = 0700);

// Replaces the file's contents as one step: the data goes to a temporary file in the same folder,
// which gets the mode, is flushed to disk and renamed over the file. A reader sees the old contents
// or the new, never a mix; a failure leaves the old file as it was. The folder must exist.
Result<void> writeAtomically(const std::filesystem::path& file, std::string_view data, mode_t mode);

// Whether this process may write to the path, as the system decides for its user (not from the mode bits).
bool isWritable(const std::filesystem::path& path);

}  // namespace kn::paths
