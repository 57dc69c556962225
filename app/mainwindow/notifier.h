#pragma once
// The application's one owner of desktop notifications: what each kind of notification carries
// (category, action buttons, sound, the one key a response reads), when a post stays silent ("show
// Notifications" off, or the application in front), and where a click or an action button leads.
// The desktop's notification server and the owners a response reaches are slots, so the rules run
// without a bus. Main thread; the posting calls may come from any thread and continue on the main
// queue in call order.

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json.h"

namespace kn {
class UserDefaults;
}

// In a namespace of its own: the viewer's notification service (viewer_services.h) is a Notifier too.
namespace kn::app {

// Whether a received file may be opened with its default application: a regular file (not a link)
// without execute bits that is no desktop entry. Otherwise only its folder is shown.
bool mayOpenReceivedFile(const std::string& path);

struct NotificationRequest {
    std::string id, title, body;
    std::optional<std::string> category;
    bool sound = true;
    std::vector<std::pair<std::string, std::string>> actions;  // (key, label), from the category
};

class Notifier {
public:
    struct Services {
        UserDefaults* defaults = nullptr;  // "showNotifications"; none: on
        std::function<bool()> appActive;
        std::function<void(const NotificationRequest&)> show;
        std::function<void(const std::string& id)> close;
        // The settled-by-the-user requests of the host: the handler under a notification's id, if any.
        std::function<std::function<void(bool)>(const std::string& id)> requestHandler;
        // Where responses lead.
        std::function<void()> activate;  // a regular application, in front
        std::function<void()> showMain;
        std::function<void(const std::string& helpID)> takeHelp;
        std::function<void(const std::string& id, bool start)> openMeeting;
        std::function<void(const std::string& id, bool join)> openInvitation;
        std::function<void(const std::string& remoteID)> connectOnline;
        std::function<void(const std::string& path)> openFile, revealFile;
        // The toast over a received file or a saved screenshot: the sender's name and a heading, each
        // only where there is one.
        std::function<void(const std::string& path, const std::optional<std::string>& from,
                           const std::optional<std::string>& heading)>
            fileToast;
        // Asks whether notifications stay until the user acts. The desktop's notification servers
        // have no such style, so the program leaves it empty and the question is never answered.
        std::function<void(std::function<void(bool)>)> keepsNotifications;
        std::function<void()> openSystemSettings;  // the desktop's notification settings
        std::function<void(const Json& userInfo, std::optional<bool> accepted)> answerCall;  // PushCalls.answer
    };

    static Notifier& shared();
    void setUp(Services services);

    // The action buttons of a category, in order; none for an unknown one.
    static std::vector<std::pair<std::string, std::string>> actionsOf(const std::string& category);

    void post(std::string title, std::string body, std::string id, std::optional<std::string> category = std::nullopt,
              bool evenIfActive = false);
    void fileReceived(std::string path, std::optional<std::string> from);
    void online(std::string name, std::string remoteID, bool connecting);
    void help(const std::string& title, const std::string& body, const std::string& id);
    void meeting(const std::string& title, const std::string& body, const std::string& id);
    void meetingInvite(const std::string& title, const std::string& body, const std::string& id);
    void remove(const std::string& id);
    // A screenshot was saved: its toast, no notification.
    void screenshotSaved(std::string path);
    // Whether the program's notifications stay on screen until the user acts (main queue).
    void alertsPersist(std::function<void(bool)> completion);
    // The desktop's notification settings.
    void openSettings();
    // The response to a pushed call notification ("call" category): accepted, declined or only opened.
    void respondToCall(const Json& userInfo, const std::string& action);
    // The user chose an action ("default": a click on the notification's body).
    void respond(const std::string& id, const std::string& action);

    // Notifications whose response is remembered at most (oldest forgotten first).
    static constexpr std::size_t kRemembered = 256;

private:
    struct Delivered {
        std::optional<std::string> category;
        std::optional<std::pair<std::string, std::string>> info;  // the one user-info key and its value
    };
    void deliver(NotificationRequest request, std::optional<std::pair<std::string, std::string>> info);
    bool showsNotifications() const;

    Services services_;
    std::map<std::string, Delivered> delivered_;
    std::deque<std::string> order_;
};

}  // namespace kn::app
