#include "host/dispatch/control_keys.h"

#include <algorithm>
#include <limits>

#include "host/input/message_keys.h"
#include "platform/crypto/base64.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {

const Json* find(const Json& message, std::string_view key) {
    if (!message.is_object()) return nullptr;
    auto it = message.find(key);
    return it == message.end() ? nullptr : &*it;
}

// A number of the wanted kind that the conversion cannot take is refused; another JSON kind is absent.
template <class T>
ControlRead number(const Json* value, const std::optional<T>& converted) {
    if (!value->is_number()) return ControlRead::absent();
    if (!converted) return ControlRead::refused();
    return {ControlRead::State::value, static_cast<std::int64_t>(*converted)};
}

bool isInteger(const Json& value) { return value.is_number_integer(); }  // unsigned counts here too

}  // namespace

ControlRead readControlKey(const Json& message, std::string_view key, ControlKind kind) {
    const Json* value = find(message, key);
    if (!value) return ControlRead::absent();
    const std::string name(key);
    using S = ControlRead::State;
    switch (kind) {
    case ControlKind::string:
        if (!value->is_string()) return ControlRead::absent();
        return {S::value, value->get<std::string>()};
    case ControlKind::boolean:
        if (!value->is_boolean()) return ControlRead::absent();
        return {S::value, value->get<bool>()};
    case ControlKind::integer: return number(value, keys::int64(message, name.c_str()));
    case ControlKind::int32: return number(value, keys::int32(message, name.c_str()));
    case ControlKind::uint16: {
        auto v = keys::uint32(message, name.c_str());
        if (v && *v > std::numeric_limits<std::uint16_t>::max()) v.reset();
        return number(value, v);
    }
    case ControlKind::number:
        if (!value->is_number()) return ControlRead::absent();
        return {S::value, value->get<double>()};
    case ControlKind::uuid: {
        if (!value->is_string()) return ControlRead::absent();
        auto uuid = text::Uuid::parse(value->get_ref<const std::string&>());
        if (!uuid) return ControlRead::refused();
        return {S::value, uuid->text()};
    }
    case ControlKind::base64: {
        if (!value->is_string()) return ControlRead::absent();
        auto bytes = crypto::base64Decode(value->get_ref<const std::string&>());
        if (!bytes) return ControlRead::refused();
        return {S::value, std::move(*bytes)};
    }
    case ControlKind::strings: {
        if (!value->is_array()) return ControlRead::absent();
        if (value->size() > kMaxControlArray) return ControlRead::refused();
        if (!std::all_of(value->begin(), value->end(), [](const Json& j) { return j.is_string(); }))
            return ControlRead::absent();
        return {S::value, value->get<std::vector<std::string>>()};
    }
    case ControlKind::integers: {
        if (!value->is_array()) return ControlRead::absent();
        if (value->size() > kMaxControlArray) return ControlRead::refused();
        if (!std::all_of(value->begin(), value->end(), isInteger)) return ControlRead::absent();
        std::vector<std::int64_t> out;
        out.reserve(value->size());
        for (const auto& j : *value) {
            if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                return ControlRead::refused();
            out.push_back(j.get<std::int64_t>());
        }
        return {S::value, std::move(out)};
    }
    case ControlKind::objects: {
        // Members that are not objects are passed over; only the first kMaxControlArray objects are kept.
        if (!value->is_array()) return ControlRead::absent();
        Json out = Json::array();
        for (const auto& j : *value) {
            if (out.size() == kMaxControlArray) break;
            if (j.is_object()) out.push_back(j);
        }
        return {S::value, std::move(out)};
    }
    case ControlKind::object:
        if (!value->is_object()) return ControlRead::absent();
        return {S::value, *value};
    case ControlKind::tid:
        if (!value->is_string()) return ControlRead::absent();
        if (!isTerminalID(value->get_ref<const std::string&>())) return ControlRead::refused();
        return {S::value, value->get<std::string>()};
    }
    return ControlRead::absent();
}

bool isTerminalID(std::string_view text) {
    if (text.empty() || text.size() > kMaxTidLength) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

std::optional<std::string> readTerminalID(const Json& message) {
    auto read = readControlKey(message, "tid", ControlKind::tid);
    if (read.state != ControlRead::State::value) return std::nullopt;
    return std::get<std::string>(read.value);
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++count;
    return count;
}

bool hasLineBreak(std::string_view text) {
    for (char c : text)
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
    // U+0085 is C2 85; U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

}  // namespace kn
