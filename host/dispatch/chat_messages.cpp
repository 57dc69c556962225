#include "host/dispatch/chat_messages.h"

#include "platform/crypto/base64.h"

namespace kn {

namespace {

// A text field: absent is fine; another kind, or a text longer than `most`, spoils the preview.
bool readText(const Json& json, const char* key, std::size_t most, std::optional<std::string>& out) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return true;
    if (!it->is_string() || it->get_ref<const std::string&>().size() > most) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

std::optional<LinkPreview> LinkPreview::fromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    std::optional<std::string> url;
    if (!readText(json, "url", kMaxURL, url) || !url || url->empty()) return std::nullopt;
    LinkPreview preview;
    preview.url = std::move(*url);
    if (!readText(json, "title", kMaxText, preview.title) || !readText(json, "site", kMaxText, preview.site) ||
        !readText(json, "image", kMaxImageBase64, preview.image))
        return std::nullopt;
    if (preview.image && !crypto::base64Decode(*preview.image)) return std::nullopt;
    return preview;
}

Json LinkPreview::json() const {
    Json out = {{"url", url}};
    if (title) out["title"] = *title;
    if (site) out["site"] = *site;
    if (image) out["image"] = *image;
    return out;
}

void ChatMessages::receiveChatMessage(const std::string& text, const Json& message, ControlledSession& session) {
    auto to = message.find("to");
    if (parts_.receiveChat) parts_.receiveChat(text, to == message.end() ? Json() : *to, message, session);
}

void ChatMessages::receiveChatReaction(const Json& message, ControlledSession& session, const std::string& emoji, bool on,
                                       const std::string& id) {
    std::string name;
    if (auto n = message.find("name"); n != message.end() && n->is_string()) name = n->get<std::string>();
    else name = !session.technician.name.empty() ? session.technician.name : session.technician.displayName();
    if (parts_.applyReaction) parts_.applyReaction(emoji, name, on, id);
    if (!parts_.sessions) return;
    for (const auto& other : parts_.sessions()) {
        if (!other || other.get() == &session || !other->connected) continue;
        if (parts_.noticeShown ? !parts_.noticeShown(*other) : other->noticeState != ControlledSession::Notice::shown)
            continue;
        other->sendControl({{"t", "chat-react"}, {"id", id}, {"emoji", emoji}, {"on", on}, {"name", name}});
    }
}

void ChatMessages::receiveChatPreview(const LinkPreview& preview, const std::string& id, ControlledSession& session) {
    if (parts_.attachPreview) parts_.attachPreview(id, preview);
    if (!parts_.sessions) return;
    for (const auto& other : parts_.sessions())
        if (other && other.get() != &session && other->connected)
            other->sendControl({{"t", "chat-preview"}, {"id", id}, {"preview", preview.json()}});
}

void ChatMessages::install(ControlDispatcher& dispatcher) {
    dispatcher.on("chat", [this](const ControlCall& c) { receiveChatMessage(*c.values.string("text"), *c.message, *c.session); });
    dispatcher.on("chat-react", [this](const ControlCall& c) {
        receiveChatReaction(*c.message, *c.session, *c.values.string("emoji"), c.values.boolean("on").value_or(true),
                            *c.values.string("id"));
    });
    dispatcher.on("chat-preview", [this](const ControlCall& c) {
        if (auto preview = LinkPreview::fromJson(*c.values.json("preview")))
            receiveChatPreview(*preview, *c.values.string("id"), *c.session);
    });
}

}  // namespace kn
