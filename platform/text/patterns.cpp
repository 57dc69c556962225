#include "platform/text/patterns.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace kn::text {
namespace {

icu::UnicodeString u(std::string_view s) { return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))); }

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::unique_ptr<icu::RegexMatcher> matcher(std::string_view pattern, const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    auto m = std::make_unique<icu::RegexMatcher>(u(pattern), text, 0, status);
    if (U_FAILURE(status)) return nullptr;
    return m;
}

bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

bool matches(std::string_view pattern, std::string_view text) {
    auto subject = u(text);
    auto m = matcher(pattern, subject);
    if (!m) return false;
    UErrorCode status = U_ZERO_ERROR;
    bool found = m->find(status);
    return U_SUCCESS(status) && found;
}

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
    auto subject = u(text);
    auto m = matcher(pattern, subject);
    if (!m) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    auto out = m->replaceAll(u(replacement), status);
    if (U_FAILURE(status)) return std::string(text);
    return utf8(out);
}

std::string lowercased(std::string_view text) { return utf8(u(text).toLower(icu::Locale::getRoot())); }

std::string capitalized(std::string_view text) {
    auto s = u(text);
    if (s.isEmpty()) return {};
    int32_t firstEnd = s.moveIndex32(0, 1);
    icu::UnicodeString first(s, 0, firstEnd), rest(s, firstEnd);
    return utf8(first.toUpper(icu::Locale::getRoot()) + rest.toLower(icu::Locale::getRoot()));
}

bool isAllUppercaseLetters(std::string_view text) {
    auto s = u(text);
    if (s.isEmpty()) return false;
    for (int32_t i = 0; i < s.length(); i = s.moveIndex32(i, 1))
        if (!u_isUUppercase(s.char32At(i)) || !u_isalpha(s.char32At(i))) return false;
    return true;
}

std::string trimHorizontalSpace(std::string_view text) {
    auto s = u(text);
    int32_t start = 0, end = s.length();
    while (start < end && isHorizontalSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = s.moveIndex32(end, -1);
        if (!isHorizontalSpace(s.char32At(prev))) break;
        end = prev;
    }
    return utf8(icu::UnicodeString(s, start, end - start));
}

}  // namespace kn::text
