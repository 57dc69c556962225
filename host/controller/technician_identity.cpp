#include "host/controller/technician_identity.h"

#include <array>

#include "platform/crypto/base64.h"
#include "platform/text/text.h"

namespace kn {

namespace {

// Line breaks: line feed, vertical tab, form feed, carriage return, next line, line and paragraph
// separator.
bool isLineBreak(char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Blanks on a line: tab, space and the Unicode space separators.
bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

template <typename Trimmed>
std::string trimmed(std::string_view text, Trimmed trims) {
    auto points = text::codePoints(text);
    std::size_t b = 0, e = points.size();
    while (b < e && trims(points[b])) ++b;
    while (e > b && trims(points[e - 1])) --e;
    return text::fromCodePoints(std::u32string_view(points).substr(b, e - b));
}

std::string cut(const std::optional<std::string>& value, std::size_t count) {
    return prefixChars(trimmed(value.value_or(""), isBlank), count);
}

// The picture formats a portrait may come in, by their first bytes.
bool looksLikeImage(const crypto::Bytes& data) {
    auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
        if (data.size() < at + magic.size()) return false;
        return std::equal(magic.begin(), magic.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    };
    return starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || starts({0xFF, 0xD8, 0xFF}) ||
           starts({'G', 'I', 'F', '8'}) || starts({'B', 'M'}) || starts({'I', 'I', 0x2A, 0x00}) ||
           starts({'M', 'M', 0x00, 0x2A}) || (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) ||
           starts({'f', 't', 'y', 'p'}, 4);
}

}  // namespace

std::size_t charCount(std::string_view text) { return text::characterCount(text); }

std::string prefixChars(std::string_view text, std::size_t count) { return text::prefixCharacters(text, count); }

std::string oneLineNote(const std::optional<std::string>& value) {
    std::u32string line;
    for (char32_t c : text::codePoints(value.value_or(""))) line += isLineBreak(c) ? U' ' : c;
    return prefixChars(trimmed(text::fromCodePoints(line), [](char32_t c) { return isBlank(c) || isLineBreak(c); }), 200);
}

TechnicianIdentity TechnicianIdentity::make(std::optional<std::string> name, std::optional<std::string> company,
                                            std::optional<std::string> avatar, std::optional<std::string> phone,
                                            std::optional<std::string> email, std::optional<std::string> website) {
    TechnicianIdentity t;
    t.phone = cut(phone, 40);
    t.email = cut(email, 120);
    t.website = cut(website, 120);
    t.name = cut(name, 64);
    if (t.name.empty()) t.name = "IT Support";
    t.company = cut(company, 80);
    // Base64 of 199 999 bytes is at most 266 668 characters: a longer text is not decoded at all.
    if (avatar && avatar->size() <= 266'668) {
        auto data = crypto::base64Decode(*avatar);
        if (data && data->size() <= 199'999 && looksLikeImage(*data)) t.avatar = std::move(avatar);
    }
    return t;
}

bool TechnicianIdentity::isVerified() const {
    return verifiedCompany && !verifiedCompany->empty() && verifiedDomain && !verifiedDomain->empty();
}

std::string TechnicianIdentity::shownCompany() const { return isVerified() ? *verifiedCompany : company; }

bool TechnicianIdentity::hasUnverifiedCompany() const { return !isVerified() && !company.empty(); }

std::string TechnicianIdentity::displayName() const {
    auto c = shownCompany();
    return c.empty() ? name : name + " (" + c + ")";
}

std::vector<std::string> TechnicianIdentity::contactLines() const {
    std::vector<std::string> lines;
    for (const auto* line : {&phone, &email, &website})
        if (!line->empty()) lines.push_back(*line);
    return lines;
}

}  // namespace kn
