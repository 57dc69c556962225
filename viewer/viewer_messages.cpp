// The door of the host's in-session messages that the dispatch table hands on, and the field readers
// every family shares.

#include "viewer/viewer_messages.h"

#include <algorithm>
#include <array>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

void ViewerMessages::handle(ViewerController& viewer, const std::string& type, const Json& message) {
    if (!message.is_object()) return;
    if (remoteState(viewer, type, message) || toolAnswers(viewer, type, message) || talk(viewer, type, message)) return;
    // The lane signals go to the screen codec's lanes.
    if (type == "lane-offer" || type == "lane-ice" || type == "lane-go") {
        viewer.takeLaneSignal(message);
        return;
    }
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

std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::string& bytes) {
    static constexpr std::array<unsigned char, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() < 33 || !std::equal(kSignature.begin(), kSignature.end(), bytes.begin(),
                                         [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
        return std::nullopt;
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24 | std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16 |
               std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8 | std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
    };
    if (u32(8) != 13 || bytes.compare(12, 4, "IHDR") != 0) return std::nullopt;
    return std::pair{u32(16), u32(20)};
}

ListRead list(const Json& message, const char* key, std::size_t max) {
    auto it = message.find(key);
    if (it == message.end()) return {};
    if (!it->is_array() || it->size() > max) return {nullptr, true};
    return {&*it, false};
}

void published(ViewerController& viewer, const char* property) {
    if (viewer.onChange) viewer.onChange(property);
}

}  // namespace hostmsg

}  // namespace kn
