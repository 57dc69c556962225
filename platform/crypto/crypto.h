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

// Starts the crypto library now rather than at its first use. The library frees its state, that of
// other threads included, in an exit handler that it registers when it starts; exit handlers and static
// destructors run in reverse order of registration. A static object whose own thread calls this layer
// (a worker queue) calls this before it starts the thread: its destructor then ends the thread before
// the library cleans up, so the thread neither uses freed state nor leaves its own behind.
void initialize();

}  // namespace kn::crypto
