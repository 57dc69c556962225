#pragma once
// The few conversions between our UTF-8 strings and ICU's types that every file here needs.

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace kn::text::detail {

// Ill-formed UTF-8 becomes U+FFFD.
inline icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

inline std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The empty name is ICU's default locale, which it takes from the environment.
inline icu::Locale localeNamed(std::string_view name) {
    if (name.empty()) return icu::Locale::getDefault();
    return icu::Locale::createCanonical(std::string(name).c_str());
}

}  // namespace kn::text::detail
