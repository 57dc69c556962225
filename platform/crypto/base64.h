#pragma once
// Base64 (RFC 4648 section 4) and base64url (section 5), with strict decoding.
//
// Standard decoding accepts exactly what base64Encode can give: the standard alphabet, "="
// padding to a multiple of 4 characters, no whitespace or line breaks, and zero bits in the unused low
// bits of the last character. Anything else fails, so one byte string has exactly one text.
//
// Base64url uses "-" and "_" in place of "+" and "/". It is written without padding (the WebAuthn and
// PKCE form), and read either without padding or with complete padding; a partial padding, a length
// that leaves 1 after division by 4, or a character of the standard alphabet's "+" or "/" fails.

#include <string>
#include <string_view>

#include "platform/crypto/crypto.h"

namespace kn::crypto {

std::string base64Encode(ByteView bytes);
Result<Bytes> base64Decode(std::string_view text);

std::string base64UrlEncode(ByteView bytes);
Result<Bytes> base64UrlDecode(std::string_view text);

}  // namespace kn::crypto
