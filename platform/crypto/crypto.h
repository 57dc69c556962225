#pragma once
// The byte types every crypto call takes and gives, secure random bytes, and wiping secrets.
//
// Inputs are read-only spans, so callers pass a Bytes, a std::array or a slice of a packet as they are;
// text goes in through bytesOf(). Outputs are fresh Bytes owned by the caller. A Bytes that holds a
// secret (a key, a shared secret, a plaintext) is the caller's to wipe() when it is done with it.
// Every function here is safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace kn::crypto {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text as they stand (UTF-8 for the program's strings).
inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// `count` bytes from the system's secure random source. Fails only when that source does.
Result<Bytes> randomBytes(std::size_t count);

// Overwrites the bytes with zeros in a way the compiler may not drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace kn::crypto
