#pragma once
// The notices that the server puts in front of the program's users: collected from the server's
// answers and, while the server does not answer, from signed backup files at addresses the server
// named earlier; ordered, closed, and the important ones told once in a user notification.
//
// Threads: receive() and receiveBackupAddresses() may be called from any thread (network completions);
// they read their arguments and the environment's web-site address there and do the rest on the main
// queue. Every other member runs on the main thread, where all state lives. Timers run on the main
// queue and hold the instance weakly.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class UserDefaults;

class AppNotices : public std::enable_shared_from_this<AppNotices> {
public:
    // What reading a notice needs to know: the user's language (this program ships English only) and
    // the web-site base address, without a trailing "/", for the installer download link.
    struct Reading {
        std::string language = "en";
        std::string webURL;
    };

    struct Notice {
        std::string id;
        std::string text;
        std::optional<std::string> link;
        std::string linkText;
        bool critical = false;

        // One notice object of a server answer or a backup file; none without a non-empty "id" or a
        // usable "text".
        static std::optional<Notice> fromJson(const Json& json, const Reading& reading);
        friend bool operator==(const Notice&, const Notice&) = default;
    };

    // The text for the user's language from a text or an object of language code to text; none for an
    // empty text, an empty object, an object with a value that is not a text, or any other value.
    static std::optional<std::string> localizedText(const Json& value, std::string_view language);

    // An important notice to tell in a user notification; the shared notifier posts it on the main
    // queue even while the program is in front and even when the user switched notifications off.
    struct Alert {
        std::string title;       // "Important message from Kestrelon"
        std::string body;        // the notice's text
        std::string identifier;  // "notice-" and the id
        std::string category;    // "notice"
    };

    // The outcome of fetching one backup address.
    struct FetchOutcome {
        std::optional<Error> error;       // the transfer failed
        int status = 0;                   // the HTTP status; 0 when no HTTP answer came
        std::optional<std::string> body;  // the answer's body
    };
    using FetchCompletion = std::move_only_function<void(FetchOutcome)>;
    // GETs the address and calls the completion once on the main queue.
    using Fetch = std::function<void(const std::string& address, FetchCompletion completion)>;

    struct Environment {
        UserDefaults* defaults = nullptr;   // none: UserDefaults::standard()
        // The web-site base, read on any thread. The server-address setting's owner hands its webURL
        // here; none: the built-in web site.
        std::function<std::string()> webURL;
        std::string language = "en";
        // The maker's Ed25519 public key as Base64 of its 32 raw bytes; none: the one built in with
        // the program (see noticesPublicKey()).
        std::optional<std::string> publicKey;
        std::string runningVersion;         // empty: this program's version
        Fetch fetch;                        // none: an HTTPS GET with a 10-second time-out
    };

    // What reading a backup file needs: the key, the wall-clock time in seconds since 1970, the
    // running version ("0" when empty) and how to read the notices in it.
    struct BackupReading {
        std::optional<std::string> publicKey;
        double now = 0;
        std::string runningVersion;
        Reading reading;
    };

    static AppNotices& shared();
    // The environment the shared instance is made with; call it before the first use of shared().
    static void setSharedEnvironment(Environment environment);
    static std::shared_ptr<AppNotices> make(Environment environment);
    ~AppNotices();

    // Published for the main window's banners, in display order.
    const std::vector<Notice>& shown() const { return shown_; }
    std::function<void()> onChange;             // after each change of shown()
    std::function<void(const Alert&)> notifier;  // Notifier.post of the shared notifier

    // The values of an answer's "notices" and "noticesAll", each possibly absent or of any type.
    void receive(const std::optional<Json>& notices, const std::optional<Json>& noticesAll);
    // The banner's close button.
    void close(const std::string& id);
    // Recomputes shown() and tells new important notices.
    void refresh();

    // The value of a hello answer's "noticesBackup", possibly absent or of any type.
    void receiveBackupAddresses(const std::optional<Json>& value);
    // Each change of the host controller's server status: online when it is online, wanted when it
    // neither takes connections only in the local network nor is dormant.
    void serverReachabilityChanged(bool online, bool wanted);

    // The notices of a backup file meant for this computer and version, or none when the file is not
    // accepted (not JSON, not signed by the key, wrong kind, issued outside the window).
    static std::optional<std::vector<Notice>> readBackup(std::string_view body, const BackupReading& reading);
    // -1, 0 or 1 by the versions' dot-separated numbers; a piece that is no number counts as 0.
    static int compareVersions(std::string_view a, std::string_view b);

    // Read-only views of the state, for inspection.
    const std::vector<Notice>& backupNotices() const { return backupNotices_; }

private:
    explicit AppNotices(Environment environment);
    UserDefaults& defaults() const;
    Reading reading() const;
    BackupReading backupReading() const;

    void apply(std::vector<Notice> notices, std::optional<std::vector<std::string>> ids);
    void notify(const std::vector<Notice>& urgent);
    void storeBackupAddresses(std::vector<std::string> addresses);
    void backupTick();
    void fetchBackup(std::vector<std::string> addresses, std::size_t index);
    void backupDone(const std::vector<std::string>& addresses, std::size_t index, FetchOutcome outcome,
                    std::optional<std::vector<Notice>> notices);

    struct Said {
        Notice notice;
        dispatch::WallTime at;
    };

    Environment environment_;
    std::vector<Notice> shown_;
    std::map<std::string, Said> said_;
    std::optional<dispatch::RepeatingTimer> expiry_;
    std::set<std::string> closedForNow_;
    std::set<std::string> listed_;
    std::vector<Notice> backupNotices_;
    std::optional<dispatch::TimePoint> unreachableSince_;
    dispatch::TimePoint nextBackupRead_{};
    std::optional<dispatch::RepeatingTimer> backupTimer_;
    std::mt19937_64 random_;
};

// The maker's Ed25519 public key that the program is built with (Base64 of 32 raw bytes), given at
// build time; empty when the build gave none, and then every backup file is rejected.
std::string_view noticesPublicKey();

}  // namespace kn
