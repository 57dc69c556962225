#pragma once
// Helpers shared by the engine's tests: hex conversion and the oracle fixtures in testdata/.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kn::engine_test {

using Bytes = std::vector<uint8_t>;

Bytes fromHex(std::string_view hex);
std::string toHex(const uint8_t* data, size_t length);
inline std::string toHex(const Bytes& bytes) { return toHex(bytes.data(), bytes.size()); }

// Parses testdata/<name>; fails the calling test (empty object) when the file is missing.
nlohmann::json loadVectors(const std::string& name);

}  // namespace kn::engine_test
