#pragma once
// Regular expressions in ICU syntax (so "\d" is a digit of any script) and the case changes that go
// with them. Every text is UTF-8; a pattern that does not compile matches nothing.

#include <string>
#include <string_view>

namespace kn::text {

// True when the pattern matches somewhere in the text (anchor it with ^ and $ for the whole text).
bool matches(std::string_view pattern, std::string_view text);
// Replaces every match of the pattern by the replacement ($1 refers to a group).
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// Lower and upper case by the root locale's full mappings.
std::string lowercased(std::string_view text);
// The first character in upper case, the rest in lower case.
std::string capitalized(std::string_view text);
// True when the text has characters and every one is an upper-case letter.
bool isAllUppercaseLetters(std::string_view text);
// The text without horizontal white space (blanks, tabs and other space separators) at both ends.
std::string trimHorizontalSpace(std::string_view text);

}  // namespace kn::text
