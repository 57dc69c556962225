// The remote computer's software updates on this side: the install request, the host's list, the
// running install's last output line and its result. One install at a time; the list is asked again
// after a success, so the installed update leaves it.

#include <algorithm>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr auto kListAgain = std::chrono::seconds(2);
constexpr std::size_t kMaxProgressLine = 200;
constexpr std::size_t kMaxItems = 1000;
constexpr std::size_t kMaxText = 4096;

std::optional<std::string> textField(const Json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_string() || it->get_ref<const std::string&>().size() > kMaxText) return std::nullopt;
    return it->get<std::string>();
}

bool flagField(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_boolean() && it->get<bool>();
}

// The first `count` characters (not bytes) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; at < text.size() && n < count; ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

std::string trimmed(std::string_view s) {
    constexpr std::string_view kBlank = " \t\v\f";
    const auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
}

}  // namespace

std::optional<ViewerController::UpdateItem> ViewerController::UpdateItem::fromMessage(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto label = textField(item, "label"), title = textField(item, "title");
    if (!label || !title) return std::nullopt;
    return UpdateItem{*label, *title, textField(item, "version").value_or(""), flagField(item, "restart"),
                      flagField(item, "recommended")};
}

void ViewerController::installSoftwareUpdate(const UpdateItem& item, const std::optional<std::string>& user,
                                             const std::optional<std::string>& password) {
    auto& f = features;
    if (std::ranges::any_of(f.updateInstalls, [](const auto& e) { return e.second.kind == UpdateInstall::Kind::running; }))
        return;
    f.updateTitles[item.label] = item.title;
    Json message{{"t", "updates-install"}, {"label", item.label}};
    if (user && password) {
        // Held by sendToRemote until the host proved itself, like the answer to a password prompt.
        message["user"] = *user;
        message["password"] = *password;
        f.updatesWithCredentials.insert(item.label);
        f.updateInstalls[item.label] = {UpdateInstall::Kind::running, "Installing…"};
    } else {
        f.updatesWithCredentials.erase(item.label);
        f.updateInstalls[item.label] = {UpdateInstall::Kind::running,
                                        "Waiting for an administrator's password on the remote Mac…"};
    }
    changed("updateInstalls");
    sendToRemote(std::move(message));
}

void ViewerController::takeSoftwareUpdates(const Json& m) {
    features.updatesAnswered = true;
    if (textField(m, "state") == std::optional<std::string>("checking")) return;
    auto items = m.find("items");
    if (items != m.end() && items->is_array() && items->size() <= kMaxItems) {
        UpdatesState found{UpdatesState::Kind::found};
        for (const auto& i : *items)
            if (auto item = UpdateItem::fromMessage(i)) found.found.push_back(std::move(*item));
        features.updates = std::move(found);
    } else {
        features.updates = {UpdatesState::Kind::failed, {},
                            "The remote Mac couldn't check for updates: " + textField(m, "error").value_or("")};
    }
    changed("updates");
}

void ViewerController::takeUpdateProgress(const Json& m) {
    auto label = textField(m, "label");
    auto output = m.find("d");
    if (!label || output == m.end() || !output->is_string()) return;
    auto entry = features.updateInstalls.find(*label);
    if (entry == features.updateInstalls.end() || entry->second.kind != UpdateInstall::Kind::running) return;
    const auto& d = output->get_ref<const std::string&>();
    std::string last;
    std::size_t begin = 0;
    while (begin <= d.size()) {
        auto end = d.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = d.size();
        if (auto piece = trimmed(std::string_view(d).substr(begin, end - begin)); !piece.empty()) last = std::move(piece);
        begin = end + 1;
    }
    if (last.empty()) return;
    entry->second.text = firstCharacters(last, kMaxProgressLine);
    changed("updateInstalls");
}

std::string ViewerController::updateFailureText(const std::optional<std::string>& error, bool withCredentials) {
    if (error == "cancelled") return "Cancelled at the password prompt.";
    if (error == "credentials") return "That Mac didn't take the name and password – an administrator's are needed.";
    if (error == "owner")
        return withCredentials ? "macOS updates on this Mac need one of its owners: enter an owner's name and password."
                               : "macOS updates on this Mac need its owner: open Software Update there.";
    if (error == "busy") return "Another update is being installed.";
    if (error == "unknown") return "Not in the list any more – check again.";
    return "Not installed – Software Update there says more.";
}

void ViewerController::takeUpdateInstalled(const Json& m) {
    auto label = textField(m, "label");
    if (!label) return;
    auto& f = features;
    if (flagField(m, "ok")) {
        auto title = f.updateTitles.find(*label);
        f.updateInstalls[*label] = {UpdateInstall::Kind::done, title != f.updateTitles.end() ? title->second : *label,
                                    flagField(m, "restart")};
        std::weak_ptr<ViewerController> weak = weak_from_this();
        dispatch::mainQueue().asyncAfter(kListAgain, [weak] {
            if (auto v = weak.lock()) v->requestSoftwareUpdates();
        });
    } else {
        f.updateInstalls[*label] = {UpdateInstall::Kind::failed,
                                    updateFailureText(textField(m, "error"), f.updatesWithCredentials.contains(*label))};
    }
    changed("updateInstalls");
}

}  // namespace kn
