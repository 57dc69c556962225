#pragma once
// Unicode text as people see it: user-visible characters, normal forms, caseless and accentless
// comparison, sorting as a person sorts, and digit tests.
//
// Every text is UTF-8. Ill-formed bytes read as U+FFFD, so no call fails on bad input. A locale is
// named the ICU way ("de_DE", "tr", "ar_EG"; "de-DE" works too); the empty name means the current
// locale, which ICU takes from LC_ALL / LC_MESSAGES / LANG.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kn::text {

// The number of user-visible characters (extended grapheme clusters): "e" plus a combining accent,
// a family emoji joined with ZWJ, a flag and a Hangul syllable made of jamo each count as one.
std::size_t characterCount(std::string_view text);

// The first `count` user-visible characters of the text (all of it when it has fewer), so that a
// text cut to a length never ends inside a character.
std::string prefixCharacters(std::string_view text, std::size_t count);

// The user-visible characters of the text in order, each as its own UTF-8 text; at most `limit` of
// them. A carriage return with its line feed is one character.
std::vector<std::string> characters(std::string_view text, std::size_t limit = SIZE_MAX);

// Canonical normal forms: composed (NFC) and decomposed (NFD).
std::string toNFC(std::string_view text);
std::string toNFD(std::string_view text);

// Full Unicode case folding of the canonical form ("Straße" -> "strasse"), the same for every locale.
// Two texts are equal ignoring case exactly when their folded forms are equal.
std::string foldCase(std::string_view text);

// The folded form with diacritical marks taken off ("Ärger" -> "arger", "Crème" -> "creme"). Vowel
// signs of scripts such as Devanagari are letters, not accents, and stay.
std::string foldCaseAndAccents(std::string_view text);

// Compares ignoring case and accents, by code point of the folded forms (not by locale).
std::weak_ordering compareIgnoringCaseAndAccents(std::string_view a, std::string_view b);
bool equalsIgnoringCaseAndAccents(std::string_view a, std::string_view b);

// True when `part` occurs in `text` ignoring case but not accents ("STRASSE" is in "Große Straße",
// "resume" is not in "Résumé"), by the locale's casing (in Turkish "ist" is in "İstanbul" and not in
// "ISTANBUL"). A match never begins or ends inside a user-visible character. An empty `part`
// occurs nowhere.
bool containsIgnoringCase(std::string_view text, std::string_view part, std::string_view locale = {});

// Orders texts as a person sorts file names in the locale: case differences only break ties, and
// runs of digits compare by value ("file2" < "file10").
std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b,
                                            std::string_view locale = {});

// True when the text has at least one character and every one is a decimal digit of some script
// (ASCII, Arabic-Indic, full-width, Devanagari ...).
bool isDecimalDigits(std::string_view text);
// The same for the ASCII digits 0 to 9 only.
bool isAsciiDigits(std::string_view text);
// True for a code point with a Unicode numeric type: decimal digits of every script, Roman numerals,
// fractions and superscripts such as "½" and "²", circled numbers, Han numerals such as "五".
bool isNumber(char32_t codePoint);
// True for a letter of any script (Unicode general category L).
bool isLetter(char32_t codePoint);
// The code points of the text, for callers that test them one by one.
std::u32string codePoints(std::string_view text);
// The other way: code points as UTF-8 (one appended, or all of them).
void appendUtf8(std::string& out, char32_t codePoint);
std::string fromCodePoints(std::u32string_view points);

}  // namespace kn::text
