#include "app/notices/web_address.h"

#include <cctype>

namespace kn {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isAddressCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c))) return true;
    switch (c) {
        case '-': case '.': case '_': case '~':                                   // unreserved
        case ':': case '/': case '?': case '#': case '[': case ']': case '@':     // general delimiters
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
        case '+': case ',': case ';': case '=':                                   // sub-delimiters
        case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

bool isHttpsAddress(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return false;
    bool fragment = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (!isAddressCharacter(c)) return false;
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return false;
        if (c == '#') {
            if (fragment) return false;
            fragment = true;
        }
    }
    return true;
}

}  // namespace kn
