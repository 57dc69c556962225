#include "app/mainwindow/notifier.h"

#include <algorithm>
#include <filesystem>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/text/uuid.h"

namespace kn::app {

bool mayOpenReceivedFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() != fs::file_type::regular) return false;
    const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if ((status.permissions() & exec) != fs::perms::none) return false;
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension != ".desktop";
}

Notifier& Notifier::shared() {
    static auto* notifier = new Notifier;
    return *notifier;
}

void Notifier::setUp(Services services) { services_ = std::move(services); }

std::vector<std::pair<std::string, std::string>> Notifier::actionsOf(const std::string& category) {
    static const std::map<std::string, std::vector<std::pair<std::string, std::string>>> table = {
        {"help", {{"help-connect", "Connect"}}},
        {"meeting", {{"meeting-start", "Start"}}},
        {"meeting-invite", {{"meeting-join", "Join"}}},
        {"request", {{"accept", "Accept"}, {"dismiss", "Dismiss"}}},
        {"file", {{"open", "Open"}, {"reveal", "Show in Folder"}}},
        {"online", {{"connect", "Connect"}}},
        {"call", {{"call-accept", "Accept"}, {"call-decline", "Decline"}}},
        {"callrequest", {{"accept", "Accept"}, {"dismiss", "Decline"}}},
    };
    auto it = table.find(category);
    return it == table.end() ? std::vector<std::pair<std::string, std::string>>{} : it->second;
}

bool Notifier::showsNotifications() const {
    if (!services_.defaults || !services_.defaults->object("showNotifications")) return true;
    return services_.defaults->boolean("showNotifications");
}

void Notifier::deliver(NotificationRequest request, std::optional<std::pair<std::string, std::string>> info) {
    if (request.category) request.actions = actionsOf(*request.category);
    if (!delivered_.contains(request.id)) {
        order_.push_back(request.id);
        if (order_.size() > kRemembered) {
            delivered_.erase(order_.front());
            order_.pop_front();
        }
    }
    delivered_[request.id] = {request.category, std::move(info)};
    if (services_.show) services_.show(request);
}

void Notifier::post(std::string title, std::string body, std::string id, std::optional<std::string> category,
                    bool evenIfActive) {
    dispatch::mainQueue().async([this, title = std::move(title), body = std::move(body), id = std::move(id),
                                 category = std::move(category), evenIfActive]() mutable {
        const bool alwaysShown = category && (*category == "request" || *category == "callrequest" || *category == "notice");
        if (!showsNotifications() && !alwaysShown) return;
        if (!evenIfActive && services_.appActive && services_.appActive()) return;
        deliver({std::move(id), std::move(title), std::move(body), std::move(category), true, {}}, std::nullopt);
    });
}

void Notifier::fileReceived(std::string path, std::optional<std::string> from) {
    dispatch::mainQueue().async([this, path = std::move(path), from = std::move(from)] {
        if (services_.fileToast) services_.fileToast(path, from, std::nullopt);
        if (!showsNotifications()) return;
        const std::filesystem::path file(path);
        std::string title = from ? "File from " + *from : "File received";
        std::string body = file.filename().string() + " – saved in " + file.parent_path().filename().string() +
                           ". Click to show it.";
        deliver({text::newUuidText(), std::move(title), std::move(body), std::string("file"), true, {}},
                std::pair<std::string, std::string>("path", path));
    });
}

void Notifier::online(std::string name, std::string remoteID, bool connecting) {
    dispatch::mainQueue().async([this, name = std::move(name), remoteID = std::move(remoteID), connecting] {
        deliver({"online-" + remoteID, name + " is online", connecting ? "Connecting…" : "Click to connect.",
                 std::string("online"), true, {}},
                std::pair<std::string, std::string>("connect", remoteID));
    });
}

void Notifier::help(const std::string& title, const std::string& body, const std::string& id) {
    deliver({"help-" + id, title, body, std::string("help"), false, {}}, std::pair<std::string, std::string>("help", id));
}

void Notifier::meeting(const std::string& title, const std::string& body, const std::string& id) {
    deliver({"meeting-" + id, title, body, std::string("meeting"), false, {}},
            std::pair<std::string, std::string>("meeting", id));
}

void Notifier::meetingInvite(const std::string& title, const std::string& body, const std::string& id) {
    deliver({"meeting-invite-" + id, title, body, std::string("meeting-invite"), false, {}},
            std::pair<std::string, std::string>("meetingInvite", id));
}

void Notifier::remove(const std::string& id) {
    delivered_.erase(id);
    std::erase(order_, id);
    if (services_.close) services_.close(id);
}

void Notifier::screenshotSaved(std::string path) {
    dispatch::mainQueue().async([this, path = std::move(path)] {
        if (services_.fileToast) services_.fileToast(path, std::nullopt, std::string("Screenshot saved and copied"));
    });
}

void Notifier::alertsPersist(std::function<void(bool)> completion) {
    if (!services_.keepsNotifications) return;
    services_.keepsNotifications([completion = std::move(completion)](bool keeps) {
        dispatch::mainQueue().async([completion, keeps] {
            if (completion) completion(keeps);
        });
    });
}

void Notifier::openSettings() {
    if (services_.openSystemSettings) services_.openSystemSettings();
}

void Notifier::respondToCall(const Json& userInfo, const std::string& action) {
    if (!services_.answerCall) return;
    if (action == "call-accept") {
        services_.answerCall(userInfo, true);
    } else if (action == "call-decline") {
        services_.answerCall(userInfo, false);
    } else {
        services_.answerCall(userInfo, std::nullopt);
        dispatch::mainQueue().async([this] {
            if (services_.activate) services_.activate();
        });
    }
}

void Notifier::respond(const std::string& id, const std::string& action) {
    const bool click = action == "default";
    if (services_.requestHandler) {
        if (auto handler = services_.requestHandler(id)) {
            if (action == "accept") handler(true);
            else if (action == "dismiss") handler(false);
        }
    }
    auto known = delivered_.find(id);
    const auto info = known == delivered_.end() ? std::nullopt : known->second.info;
    auto call = [](const auto& slot, auto&&... args) {
        if (slot) slot(std::forward<decltype(args)>(args)...);
    };
    if (!info) {
        if (click) call(services_.activate);
        return;
    }
    const auto& [key, value] = *info;
    if (key == "help") {
        call(services_.activate);
        call(services_.showMain);
        if (action == "help-connect") call(services_.takeHelp, value);
    } else if (key == "meeting") {
        call(services_.activate);
        call(services_.openMeeting, value, action == "meeting-start");
    } else if (key == "meetingInvite") {
        call(services_.activate);
        call(services_.openInvitation, value, action == "meeting-join");
    } else if (key == "connect") {
        if (action == "connect" || click) call(services_.connectOnline, value);
    } else if (key == "path") {
        if (action == "open") call(services_.openFile, value);
        else if (action == "reveal" || click) call(services_.revealFile, value);
    }
}

}  // namespace kn::app
