// The door of the host's in-session messages that the dispatch table hands on, and the field readers
// every family shares.

#include "viewer/viewer_messages.h"

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

void ViewerMessages::handle(ViewerController& viewer, const std::string& type, const Json& message) {
    if (!message.is_object()) return;
    if (remoteState(viewer, type, message)) return;
    // The lane signals go to the screen codec's lanes.
    if (type == "lane-offer" || type == "lane-ice" || type == "lane-go") {
        viewer.takeLaneSignal(message);
        return;
    }
    if (type == "auth-prompt") {
        std::optional<std::string> prompt;
        if (hostmsg::flag(message, "on", false)) prompt = hostmsg::text(message, "kind", 64).value_or("dialog");
        viewer.setAuthPrompt(std::move(prompt));
        return;
    }
    if (type == "auth-answer") return viewer.authResult(message);
}

namespace hostmsg {

bool flag(const Json& message, const char* key, bool fallback) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::optional<std::string> text(const Json& message, const char* key, std::size_t max) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string() || it->get_ref<const std::string&>().size() > max) return std::nullopt;
    return it->get<std::string>();
}

void refuse(std::string_view type, std::string_view key) {
    log::write("viewer", "refused a \"" + std::string(type) + "\" message (" + std::string(key) + ")");
}

std::optional<std::string> base64(const Json& message, const char* key, std::size_t maxBytes) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    const auto& encoded = it->get_ref<const std::string&>();
    // Checked before decoding: four characters carry three bytes.
    if (encoded.size() / 4 * 3 > maxBytes + 3) return std::nullopt;
    auto bytes = crypto::base64Decode(encoded);
    if (!bytes || bytes->size() > maxBytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

void published(ViewerController& viewer, const char* property) {
    if (viewer.onChange) viewer.onChange(property);
}

}  // namespace hostmsg

}  // namespace kn
