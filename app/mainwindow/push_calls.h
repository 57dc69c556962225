#pragma once
// Pushes for calls: the device token, the "push" fields of the host's hello, and what a push or the
// answer to a call notification hands to the host controller's hooks. There is no push service on
// this system: nothing registers, so no token arrives and the hello carries no "push" key; the rest
// reads hand-made user info the way a delivered push would be read.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/base/json.h"

namespace kn {

// Each byte as two lower-case hexadecimal digits, joined without a separator.
std::string hexString(std::span<const std::uint8_t> bytes);

class PushCalls {
public:
    static PushCalls& shared();

    std::optional<std::string> token;
    std::function<void()> onToken;
    std::function<void(const Json& push)> onPush;
    std::function<void(const std::string& sid, std::optional<bool> answer)> onCallAnswer;

    // The push environment of this program: none, as no push service exists here.
    static std::optional<std::string> apsEnvironment() { return std::nullopt; }
    // Would ask for a token; with no push service it does nothing.
    void registerForPushes() {}

    void tokenReceived(std::span<const std::uint8_t> deviceToken);
    // {"token", "env"} once a token is known.
    std::optional<Json> registrationFields() const;
    // A delivered push: its "kn" object with a text "t" goes to onPush on the main queue.
    void handle(const Json& userInfo);
    // The answer to a call notification: true accepted, false declined, none only opened.
    void answer(const Json& userInfo, std::optional<bool> accepted);
    static bool isWake(const Json& userInfo);

    // The longest push kind a log line carries; a kind comes from the network.
    static constexpr std::size_t kMaxLoggedKind = 64;
};

}  // namespace kn
