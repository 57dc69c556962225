#include "platform/text/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/coll.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <map>
#include <memory>

#include "platform/text/icu_support.h"

namespace kn::text {
namespace {

using detail::fromUtf8;
using detail::toUtf8;

// ICU's iterators and collators are costly to make and not safe to share between threads, so each
// thread keeps its own, made on first use.
icu::BreakIterator* characterBreaks() {
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return breaks.get();
}

// The collator for sorting in the locale: digit runs compare by value.
icu::Collator* sortingCollator(std::string_view locale) {
    thread_local std::map<std::string, std::unique_ptr<icu::Collator>, std::less<>> made;
    if (auto found = made.find(locale); found != made.end()) return found->second.get();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(detail::localeNamed(locale), status));
    if (U_FAILURE(status) || !collator) return nullptr;
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return made.emplace(std::string(locale), std::move(collator)).first->second.get();
}

const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    // The built-in instances exist for the life of the process; they fail only without ICU's data.
    return composed ? *icu::Normalizer2::getNFCInstance(status) : *icu::Normalizer2::getNFDInstance(status);
}

icu::UnicodeString normalized(const icu::UnicodeString& text, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(composed).normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// Canonical caseless form: folding works on the decomposed text so that both normal forms of a
// text fold alike; the result is decomposed.
icu::UnicodeString foldedDecomposed(std::string_view text) {
    icu::UnicodeString folded = normalized(fromUtf8(text), false);
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    return normalized(folded, false);
}

std::weak_ordering toOrdering(int comparison) {
    return comparison < 0 ? std::weak_ordering::less
           : comparison > 0 ? std::weak_ordering::greater
                            : std::weak_ordering::equivalent;
}

// Calls `each` with every code point; ill-formed bytes come as U+FFFD. Stops when `each` says false.
template <class Each>
bool allCodePoints(std::string_view text, Each each) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (!each(c < 0 ? UChar32(0xFFFD) : c)) return false;
    }
    return true;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    icu::UnicodeString wide = fromUtf8(text);
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return static_cast<std::size_t>(wide.countChar32());
    breaks->setText(wide);
    std::size_t count = 0;
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next()) ++count;
    return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
    icu::UnicodeString wide = fromUtf8(text);
    icu::BreakIterator* breaks = characterBreaks();
    if (!breaks) return toUtf8(wide);
    breaks->setText(wide);
    int32_t end = 0;
    for (std::size_t taken = 0; taken < count; ++taken) {
        int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return toUtf8(icu::UnicodeString(wide, 0, end));
}

std::vector<std::string> characters(std::string_view text, std::size_t limit) {
    std::vector<std::string> out;
    icu::UnicodeString wide = fromUtf8(text);
    icu::BreakIterator* breaks = characterBreaks();
    int32_t from = 0;
    if (!breaks) {
        for (int32_t i = 0; i < wide.length() && out.size() < limit;) {
            int32_t next = wide.moveIndex32(i, 1);
            out.push_back(toUtf8(icu::UnicodeString(wide, i, next - i)));
            i = next;
        }
        return out;
    }
    breaks->setText(wide);
    for (int32_t at = breaks->next(); at != icu::BreakIterator::DONE && out.size() < limit; at = breaks->next()) {
        out.push_back(toUtf8(icu::UnicodeString(wide, from, at - from)));
        from = at;
    }
    return out;
}

std::string toNFC(std::string_view text) { return toUtf8(normalized(fromUtf8(text), true)); }

std::string toNFD(std::string_view text) { return toUtf8(normalized(fromUtf8(text), false)); }

std::string foldCase(std::string_view text) { return toUtf8(normalized(foldedDecomposed(text), true)); }

std::string foldCaseAndAccents(std::string_view text) {
    icu::UnicodeString folded = foldedDecomposed(text);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < folded.length();) {
        UChar32 c = folded.char32At(i);
        i += U16_LENGTH(c);
        // Accents are the diacritics among the non-spacing marks; other marks (Indic vowel signs)
        // carry meaning and stay.
        if (u_charType(c) == U_NON_SPACING_MARK && u_hasBinaryProperty(c, UCHAR_DIACRITIC)) continue;
        bare.append(c);
    }
    return toUtf8(normalized(bare, true));
}

std::weak_ordering compareIgnoringCaseAndAccents(std::string_view a, std::string_view b) {
    // UTF-8 bytes order as their code points do.
    return toOrdering(foldCaseAndAccents(a).compare(foldCaseAndAccents(b)));
}

bool equalsIgnoringCaseAndAccents(std::string_view a, std::string_view b) {
    return foldCaseAndAccents(a) == foldCaseAndAccents(b);
}

bool containsIgnoringCase(std::string_view text, std::string_view part, std::string_view locale) {
    if (part.empty() || text.empty()) return false;
    // Turkish and Azeri pair i with İ and ı with I; every other language folds I to i.
    std::string language = detail::localeNamed(locale).getLanguage();
    uint32_t options = language == "tr" || language == "az" ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
    auto folded = [&](std::string_view from) {
        // Composed first, so that İ folds as one letter under the Turkish rule.
        icu::UnicodeString out = normalized(fromUtf8(from), true);
        out.foldCase(options);
        return normalized(out, true);
    };
    icu::UnicodeString haystack = folded(text), needle = folded(part);
    if (needle.isEmpty()) return false;
    icu::BreakIterator* breaks = characterBreaks();
    if (breaks) breaks->setText(haystack);
    for (int32_t at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1)) {
        // A match must begin and end between user-visible characters: "e" is not in "e" + U+0302 + U+0323.
        if (!breaks || (breaks->isBoundary(at) && breaks->isBoundary(at + needle.length()))) return true;
    }
    return false;
}

std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale) {
    icu::Collator* collator = sortingCollator(locale);
    if (!collator) return toOrdering(a.compare(b));
    UErrorCode status = U_ZERO_ERROR;
    UCollationResult result = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                    icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return toOrdering(a.compare(b));
    return toOrdering(result);
}

bool isDecimalDigits(std::string_view text) {
    return !text.empty() && allCodePoints(text, [](UChar32 c) { return u_isdigit(c) != 0; });
}

bool isAsciiDigits(std::string_view text) {
    return !text.empty() && allCodePoints(text, [](UChar32 c) { return c >= '0' && c <= '9'; });
}

bool isNumber(char32_t codePoint) {
    return u_getIntPropertyValue(static_cast<UChar32>(codePoint), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isLetter(char32_t codePoint) { return u_isalpha(static_cast<UChar32>(codePoint)) != 0; }

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string fromCodePoints(std::u32string_view points) {
    std::string out;
    for (char32_t c : points) appendUtf8(out, c);
    return out;
}

std::u32string codePoints(std::string_view text) {
    std::u32string out;
    allCodePoints(text, [&](UChar32 c) {
        out.push_back(static_cast<char32_t>(c));
        return true;
    });
    return out;
}

}  // namespace kn::text
