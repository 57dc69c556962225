#include "host/controller/technician_identity.h"

#include <cctype>

namespace kn {

namespace {
std::string trim(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n\v\f");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n\v\f");
    return std::string(s.substr(b, e - b + 1));
}
std::string cut(const std::optional<std::string>& text, std::size_t count) { return prefixChars(trim(text.value_or("")), count); }
}  // namespace

std::size_t charCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string prefixChars(std::string_view text, std::size_t count) {
    std::size_t n = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (n == count) break;
            ++n;
        }
    }
    return std::string(text.substr(0, i));
}

std::string oneLineNote(const std::optional<std::string>& text) {
    std::string line;
    for (char c : text.value_or("")) line += (c == '\n' || c == '\r') ? ' ' : c;
    return prefixChars(trim(line), 200);
}

TechnicianIdentity TechnicianIdentity::make(std::optional<std::string> name, std::optional<std::string> company,
                                            std::optional<std::string> avatar, std::optional<std::string> phone,
                                            std::optional<std::string> email, std::optional<std::string> website) {
    TechnicianIdentity t;
    t.name = cut(name, 64);
    if (t.name.empty()) t.name = "IT Support";
    t.company = cut(company, 80);
    t.phone = cut(phone, 40);
    t.email = cut(email, 120);
    t.website = cut(website, 120);
    // Base64 of at most 199 999 bytes is at most 266 668 characters.
    if (avatar && !avatar->empty() && avatar->size() <= 266668) t.avatar = std::move(avatar);
    return t;
}

bool TechnicianIdentity::isVerified() const {
    return verifiedCompany && !verifiedCompany->empty() && verifiedDomain && !verifiedDomain->empty();
}

std::string TechnicianIdentity::shownCompany() const { return isVerified() ? *verifiedCompany : company; }

std::string TechnicianIdentity::displayName() const {
    auto c = shownCompany();
    return c.empty() ? name : name + " (" + c + ")";
}

}  // namespace kn
