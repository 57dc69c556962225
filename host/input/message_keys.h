#pragma once
// Lenient reading of input-message keys: a missing key, or a value of another JSON kind than the key
// wants, counts as absent. Numbers may arrive as any JSON number; a value outside the key's range is absent.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/base/json.h"

namespace kn::keys {

std::optional<std::string> string(const Json& message, const char* key);
std::optional<bool> boolean(const Json& message, const char* key);
std::optional<double> number(const Json& message, const char* key);
std::optional<std::int64_t> int64(const Json& message, const char* key);
std::optional<std::int32_t> int32(const Json& message, const char* key);
std::optional<std::uint32_t> uint32(const Json& message, const char* key);

}  // namespace kn::keys
