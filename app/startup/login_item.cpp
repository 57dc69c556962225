#include "app/startup/login_item.h"

#include <atomic>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"

namespace kn {
namespace fs = std::filesystem;

namespace {

bool atLogin = false;
bool enabled = false;  // main thread only

// A value of the desktop entry's Exec key: the argument in double quotes, with the characters that
// are special inside them escaped, and then, since the key's value is a string, every backslash
// doubled, line breaks and tabs written as escapes, and every "%" (a field code) written "%%".
std::string execArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        if (c == '\\')
            value += "\\\\";
        else if (c == '\n')
            value += "\\n";
        else if (c == '\t')
            value += "\\t";
        else if (c == '\r')
            value += "\\r";
        else if (c == '%')
            value += "%%";
        else
            value += c;
    }
    return value;
}

}  // namespace

void detectLaunchAtLogin() { detectLaunchAtLogin(UserDefaults::standard()); }
void detectLaunchAtLogin(const UserDefaults& defaults) { atLogin = defaults.boolean("launchedAtLogin"); }
bool launchedAtLogin() { return atLogin; }

const std::optional<std::string>& relaunchHiddenPolicy() {
    static const std::optional<std::string> policy = UserDefaults::standard().string("relaunchHidden");
    return policy;
}

bool startHidden() { return startHidden(atLogin, UserDefaults::standard(), relaunchHiddenPolicy()); }

bool startHidden(bool launched, const UserDefaults& defaults, const std::optional<std::string>& policy) {
    if (launched && defaults.boolean("startHiddenAtLogin") && defaults.boolean("showMenuBarItem")) return true;
    return policy.has_value();
}

fs::path loginItemPath() { return paths::autostart() / "kestrelon.desktop"; }

std::string loginItemEntry(const fs::path& program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kestrelon\n"
           "Exec=" + execArgument(program.string()) + " -launchedAtLogin YES\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool isLoginItemEnabled() {
    std::error_code ec;
    return fs::exists(loginItemPath(), ec);
}

std::optional<std::string> setLoginItem(bool on) {
    fs::path file = loginItemPath();
    if (!on) {
        std::error_code ignored;
        fs::remove(file, ignored);
        return std::nullopt;
    }
    auto program = process::executablePath();
    if (!program) return program.error().message;
    // The folder is the desktop's, shared with other programs: made when missing, its mode left alone.
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return "cannot make " + file.parent_path().string() + ": " + ec.message();
    if (auto written = paths::writeAtomically(file, loginItemEntry(*program), 0644); !written)
        return written.error().message;
    return std::nullopt;
}

void refreshLoginItemState() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.loginitem");
    queue->async([] {
        bool now = isLoginItemEnabled();
        dispatch::mainQueue().async([now] { enabled = now; });
    });
}

bool loginItemEnabled() { return enabled; }

}  // namespace kn
