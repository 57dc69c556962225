#include "app/mainwindow/push_calls.h"

#include <fmt/format.h>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

namespace {

// The "kn" object of a user info, none when there is none.
const Json* pushOf(const Json& userInfo) {
    if (!userInfo.is_object()) return nullptr;
    auto it = userInfo.find("kn");
    if (it == userInfo.end() || !it->is_object()) return nullptr;
    return &*it;
}

std::optional<std::string> textAt(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The first `count` characters of a UTF-8 text: the bytes before the lead byte of the next one.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
        if (!continuation && seen++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

std::string hexString(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0f]);
    }
    return text;
}

PushCalls& PushCalls::shared() {
    static auto* calls = new PushCalls;
    return *calls;
}

void PushCalls::tokenReceived(std::span<const std::uint8_t> deviceToken) {
    std::string text = hexString(deviceToken);
    if (token == text) return;
    log::write("push", fmt::format("token received ({})", apsEnvironment().value_or("-")));
    token = std::move(text);
    if (onToken) onToken();
}

std::optional<Json> PushCalls::registrationFields() const {
    if (!token) return std::nullopt;
    return Json{{"token", *token}, {"env", apsEnvironment().value_or("production")}};
}

bool PushCalls::isWake(const Json& userInfo) {
    const Json* push = pushOf(userInfo);
    return push && textAt(*push, "t") == "wake";
}

void PushCalls::handle(const Json& userInfo) {
    const Json* push = pushOf(userInfo);
    if (!push) return;
    auto kind = textAt(*push, "t");
    if (!kind) return;
    const std::string sid = textAt(*push, "sid").value_or("");
    log::write("push", fmt::format("{} ({})", firstCharacters(*kind, kMaxLoggedKind), firstCharacters(sid, 6)));
    dispatch::mainQueue().async([this, copy = *push] {
        if (onPush) onPush(copy);
    });
}

void PushCalls::answer(const Json& userInfo, std::optional<bool> accepted) {
    const Json* push = pushOf(userInfo);
    if (!push) return;
    auto sid = textAt(*push, "sid");
    if (!sid) return;
    log::write("push", fmt::format("call {}", !accepted ? "opened" : *accepted ? "accepted" : "declined"));
    dispatch::mainQueue().async([this, sid = *sid, accepted] {
        if (onCallAnswer) onCallAnswer(sid, accepted);
    });
}

}  // namespace kn
