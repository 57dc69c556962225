#include "platform/paths/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace kn::paths {
namespace fs = std::filesystem;

namespace {

constexpr const char* kProduct = "Kestrelon";

std::string errnoText(int code) { return std::strerror(code); }

// An XDG variable counts only when it holds an absolute path; the base-directory rules say a relative
// one is invalid and is to be ignored.
std::optional<fs::path> absoluteFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

fs::path xdgBase(const char* variable, const char* fallbackUnderHome) {
    if (auto p = absoluteFromEnv(variable)) return *p;
    return home() / fallbackUnderHome;
}

fs::path machineWide(const char* path) {
    const char* root = std::getenv("KESTRELON_ROOT");
    if (!root || !*root) return fs::path(path);
    return fs::path(root) / fs::path(path).relative_path();
}

// The value of a key such as XDG_DOWNLOAD_DIR in user-dirs.dirs, which is written as a shell assignment:
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"   or   XDG_DOWNLOAD_DIR="/absolute/path"
// with backslash escapes inside the quotes. The file is sourced by shells, so the last assignment wins.
std::optional<fs::path> fromUserDirs(const fs::path& file, std::string_view key) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<fs::path> found;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line.compare(i, key.size(), key) != 0) continue;
        i += key.size();
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '"') continue;
        ++i;
        std::string value;
        bool closed = false;
        for (; i < line.size(); ++i) {
            char c = line[i];
            if (c == '\\' && i + 1 < line.size()) {
                value.push_back(line[++i]);
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                value.push_back(c);
            }
        }
        if (!closed) continue;
        constexpr std::string_view homeVar = "$HOME";
        if (value.compare(0, homeVar.size(), homeVar) == 0 &&
            (value.size() == homeVar.size() || value[homeVar.size()] == '/')) {
            std::string rest = value.substr(homeVar.size());
            while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
            found = rest.empty() ? home() : home() / rest;
        } else if (!value.empty() && value.front() == '/') {
            found = fs::path(value);
        }
        // Anything else (a relative path) is not a valid entry and is skipped.
    }
    return found;
}

}  // namespace

fs::path home() {
    if (auto p = absoluteFromEnv("HOME")) return *p;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::path("/");
}

fs::path applicationSupport() { return xdgBase("XDG_DATA_HOME", ".local/share") / kProduct; }
fs::path caches() { return xdgBase("XDG_CACHE_HOME", ".cache") / kProduct; }
fs::path configuration() { return xdgBase("XDG_CONFIG_HOME", ".config") / kProduct; }

fs::path downloads() {
    if (auto p = fromUserDirs(xdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", "XDG_DOWNLOAD_DIR")) return *p;
    return home() / "Downloads";
}

fs::path desktop() {
    if (auto p = fromUserDirs(xdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", "XDG_DESKTOP_DIR")) return *p;
    return home() / "Desktop";
}

fs::path videos() {
    if (auto p = fromUserDirs(xdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", "XDG_VIDEOS_DIR")) return *p;
    return home() / "Videos";
}

fs::path pictures() {
    if (auto p = fromUserDirs(xdgBase("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs", "XDG_PICTURES_DIR")) return *p;
    return home() / "Pictures";
}

std::optional<FileDates> fileDates(const fs::path& path) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_BTIME, &st) != 0)
        return std::nullopt;
    auto at = [](const statx_timestamp& t) {
        return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
    };
    FileDates dates;
    dates.regular = (st.stx_mask & STATX_TYPE) && S_ISREG(st.stx_mode);
    if (st.stx_mask & STATX_BTIME) dates.created = at(st.stx_btime);
    if (st.stx_mask & STATX_MTIME) dates.modified = at(st.stx_mtime);
    return dates;
}

fs::path autostart() { return xdgBase("XDG_CONFIG_HOME", ".config") / "autostart"; }

fs::path machineSupport() { return machineWide("/var/lib/kestrelon"); }
fs::path runtimeDir() { return machineWide("/run/kestrelon"); }
fs::path logs() { return machineWide("/var/log/kestrelon"); }
fs::path managed() { return machineWide("/etc/kestrelon/managed"); }

bool isWritable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

Result<void> ensureDirectory(const fs::path& folder, mode_t mode) {
    if (folder.empty()) return failure("no folder was given");
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return failure("cannot reach " + folder.string() + ": " + errnoText(errno), errno);
        fs::path parent = folder.parent_path();
        if (!parent.empty() && parent != folder) {
            if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                if (auto made = ensureDirectory(parent, mode); !made) return made;
            }
        }
        if (::mkdir(folder.c_str(), mode) != 0 && errno != EEXIST)
            return failure("cannot make " + folder.string() + ": " + errnoText(errno), errno);
        if (::stat(folder.c_str(), &st) != 0)
            return failure("cannot reach " + folder.string() + ": " + errnoText(errno), errno);
    }
    if (!S_ISDIR(st.st_mode)) return failure(folder.string() + " is not a folder", ENOTDIR);
    // mkdir applies the umask, and an older folder may have been loosened by hand: set the mode exactly.
    if ((st.st_mode & 07777) != mode && ::chmod(folder.c_str(), mode) != 0)
        return failure("cannot set the mode of " + folder.string() + ": " + errnoText(errno), errno);
    return {};
}

Result<void> writeAtomically(const fs::path& file, std::string_view data, mode_t mode) {
    std::string pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return failure("cannot write " + file.string() + ": " + errnoText(errno), errno);
    auto fail = [&](const char* step) {
        int code = errno;
        ::close(fd);
        ::unlink(pattern.c_str());
        return failure("cannot " + std::string(step) + " " + file.string() + ": " + errnoText(code), code);
    };
    if (::fchmod(fd, mode) != 0) return fail("set the mode of");
    for (std::size_t done = 0; done < data.size();) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("write");
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail("flush");
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return failure("cannot write " + file.string() + ": " + errnoText(code), code);
    }
    if (::rename(pattern.c_str(), file.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        return failure("cannot replace " + file.string() + ": " + errnoText(code), code);
    }
    // The rename itself lives in the folder: flush the folder so that the new name survives a crash.
    int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace kn::paths
