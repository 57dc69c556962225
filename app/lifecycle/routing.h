#pragma once
// Everything handed to the application as a URL: documents (exported settings, scripts, computers),
// links of the "kestrelon" scheme, and requests to open the settings window at a tab.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lifecycle/app_hooks.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

// The parts of a URL that routing looks at.
struct AppUrl {
    std::string text;                 // the URL as given
    std::string scheme;               // as written; empty when the text has none
    std::optional<std::string> host;  // none when the URL has no authority or an empty host
    std::string path;                 // percent-decoded
    std::string query;                // as written, without "?"
    bool isFile = false;              // the scheme is "file" in any case

    static AppUrl parse(const std::string& text);
    // The last path component's text after its last dot; empty when there is none.
    std::string pathExtension() const;
    // The value of the first query item with this name, when there is one.
    std::optional<std::string> queryItem(const std::string& name) const;
};

// A file path as a "file://" URL, made absolute against the folder and percent-encoded.
std::string fileUrl(const std::filesystem::path& path, const std::filesystem::path& workingFolder);

// The documents and links among the process arguments (the program path excluded), as URLs: a text
// with a URL scheme stands as it is, anything else is a file path. Options are not items: "--name"
// alone, and "-name" with the value that follows it (the settings given on the command line).
std::vector<std::string> openedItems(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& workingFolder);

class Router {
public:
    // The handlers of other subsystems; an empty one drops what would go to it.
    struct Handlers {
        std::function<void(const std::string& url)> openSettingsFile;   // exported settings
        std::function<void(const std::string& url)> importScriptsFile;  // scripts, then the scripts window
        std::function<void(const std::string& url)> openDevicesFile;    // computers for the address book
        std::function<bool(const std::string& url)> isCallInvite;       // empty: no link is a call invite
        std::function<void(const std::string& url)> applyBrandLink;
        std::function<void(const std::string& url)> openInvitation;     // team invitations; ignores the rest
        // The single sign-on's return ("kestrelon" "sso"); false when no sign-on waits for it, and the
        // link is then dropped.
        std::function<bool(const std::string& url)> ssoCallback;
    };

    Router(AppHooks& hooks, UserDefaults& defaults) : hooks_(hooks), defaults_(defaults) {}

    Handlers handlers;

    // Each URL in order: documents are queued on the main queue, links are opened at once.
    void routeOpenedURLs(const std::vector<std::string>& urls);
    void openAppLink(const std::string& url);
    // Stores the tab (when given) as "settingsTab" and opens the settings window.
    void openSettings(const std::optional<std::string>& tab);

private:
    AppHooks& hooks_;
    UserDefaults& defaults_;
};

}  // namespace kn
