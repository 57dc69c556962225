#include "host/input/message_keys.h"

#include <cmath>
#include <limits>

namespace kn::keys {

namespace {

const Json* find(const Json& message, const char* key) {
    if (!message.is_object()) return nullptr;
    auto it = message.find(key);
    return it == message.end() ? nullptr : &*it;
}

// A whole number inside [low, high], from an integer or a finite double (truncated, as a number
// object's integer value would be).
std::optional<std::int64_t> ranged(const Json& message, const char* key, double low, double high) {
    const Json* value = find(message, key);
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (static_cast<double>(v) > high || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) {
        auto v = value->get<std::int64_t>();
        if (static_cast<double>(v) < low || static_cast<double>(v) > high) return std::nullopt;
        return v;
    }
    if (value->is_number_float()) {
        double v = std::trunc(value->get<double>());
        if (!std::isfinite(v) || v < low || v > high) return std::nullopt;
        if (v >= 9.2e18 || v <= -9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> string(const Json& message, const char* key) {
    const Json* value = find(message, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<bool> boolean(const Json& message, const char* key) {
    const Json* value = find(message, key);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<double> number(const Json& message, const char* key) {
    const Json* value = find(message, key);
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

std::optional<std::int64_t> int64(const Json& message, const char* key) {
    return ranged(message, key, -9.2e18, 9.2e18);
}

std::optional<std::int32_t> int32(const Json& message, const char* key) {
    auto v = ranged(message, key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

std::optional<std::uint32_t> uint32(const Json& message, const char* key) {
    auto v = ranged(message, key, 0, std::numeric_limits<std::uint32_t>::max());
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

}  // namespace kn::keys
