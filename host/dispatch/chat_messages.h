#pragma once
// The technician chat on this computer: one chat for all sessions; a reaction or a link preview that one
// technician adds is applied to it and passed on to the other technicians connected at the same time.
// The chat itself (its messages, reactions and previews) is the controller's; main queue only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

// A link preview of a chat message, as it travels: "url", and "title", "site", "image" (base64) when present.
struct LinkPreview {
    // Sizes a preview may have; a larger one is not read.
    static constexpr std::size_t kMaxURL = 4096, kMaxText = 1024, kMaxImageBase64 = 512 * 1024;

    std::string url;
    std::optional<std::string> title, site, image;

    // None when "url" is missing, a field is of another kind or too long, or the image is no base64.
    static std::optional<LinkPreview> fromJson(const Json& json);
    Json json() const;
    bool operator==(const LinkPreview&) const = default;
};

class ChatMessages {
public:
    struct Parts {
        std::function<std::vector<std::shared_ptr<ControlledSession>>()> sessions;
        // Files a technician's message in the customer's chat and passes it on.
        std::function<void(const std::string& text, const Json& to, const Json& message, ControlledSession&)> receiveChat;
        std::function<void(const std::string& emoji, const std::string& name, bool on, const std::string& id)> applyReaction;
        // Keeps an existing preview.
        std::function<void(const std::string& id, const LinkPreview&)> attachPreview;
        // The session's notice is shown (not held, not a quiet update); read under the session's lock.
        std::function<bool(const ControlledSession&)> noticeShown;
    };

    explicit ChatMessages(Parts parts) : parts_(std::move(parts)) {}

    void receiveChatMessage(const std::string& text, const Json& message, ControlledSession& session);
    void receiveChatReaction(const Json& message, ControlledSession& session, const std::string& emoji, bool on,
                             const std::string& id);
    void receiveChatPreview(const LinkPreview& preview, const std::string& id, ControlledSession& session);

    void install(ControlDispatcher& dispatcher);

private:
    Parts parts_;
};

}  // namespace kn
