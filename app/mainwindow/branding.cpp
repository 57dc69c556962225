#include "app/mainwindow/branding.h"

#include <algorithm>
#include <cmath>

#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {

namespace {

// Hand-written scanners (a regular-expression engine recurses per character and runs out of stack on
// the long texts a server may send). Each gives the length of the address that begins at `at`, or 0.

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLabelChar(char c) { return isAlnum(c) || c == '-'; }
bool isLocalChar(char c) { return isAlnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-'; }
bool isPathChar(char c) {
    return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f' && c != '<' && c != '>' && c != '"';
}
bool isPhoneChar(char c) { return isDigit(c) || c == ' ' || c == '(' || c == ')' || c == '-' || c == '/' || c == '.'; }

// Dot-separated labels from `at`, cut after the last label of two or more letters; its length or 0.
std::size_t domainLength(std::string_view text, std::size_t at) {
    std::size_t i = at, best = 0;
    int labels = 0;
    while (i < text.size() && isLabelChar(text[i])) {
        std::size_t labelStart = i;
        while (i < text.size() && isLabelChar(text[i])) i++;
        labels++;
        bool letters = i - labelStart >= 2;
        for (std::size_t k = labelStart; k < i && letters; k++) letters = isLetter(text[k]);
        if (labels >= 2 && letters) best = i - at;
        if (i + 1 < text.size() && text[i] == '.' && isLabelChar(text[i + 1])) i++;
        else break;
    }
    return best;
}

std::size_t emailLength(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && isLocalChar(text[i])) i++;
    if (i == at || i >= text.size() || text[i] != '@') return 0;
    // The domain needs one label and a dot at least: "a@b.example".
    std::size_t domain = domainLength(text, i + 1);
    return domain ? i + 1 + domain - at : 0;
}

std::size_t webLength(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(at);
    for (std::string_view scheme : {"https://", "http://"}) {
        if (rest.size() > scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), rest.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            std::size_t i = scheme.size();
            while (i < rest.size() && isPathChar(rest[i])) i++;
            return i > scheme.size() ? i : 0;
        }
    }
    std::size_t length = domainLength(text, at);
    if (!length) return 0;
    if (at + length < text.size() && text[at + length] == '/') {
        length++;
        while (at + length < text.size() && isPathChar(text[at + length])) length++;
    }
    return length;
}

std::size_t phoneLength(std::string_view text, std::size_t at) {
    std::size_t i = at;
    if (i < text.size() && text[i] == '+') i++;
    if (i < text.size() && text[i] == '(') i++;
    if (i >= text.size() || !isDigit(text[i])) return 0;
    std::size_t body = i, last = i;
    while (i < text.size() && isPhoneChar(text[i])) {
        if (isDigit(text[i])) last = i;
        i++;
    }
    // A digit, four or more of the joining characters, and a digit.
    return last >= body + 5 ? last + 1 - at : 0;
}

int digitCount(std::string_view text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

std::string phoneURL(std::string_view text) {
    std::string url = "tel:";
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c == '+' && url.size() == 4)) url += c;
    return url;
}

std::string webURL(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.starts_with("http://") || lower.starts_with("https://")) return std::string(text);
    return "https://" + std::string(text);
}

// Trailing sentence punctuation belongs to the sentence, not to the address.
std::size_t withoutTrailingPunctuation(std::string_view text, std::size_t length) {
    while (length > 0 && std::string_view(".,;:!?)'\"").find(text[length - 1]) != std::string_view::npos) length--;
    return length;
}

bool overlaps(const std::vector<Branding::Link>& found, std::size_t start, std::size_t length) {
    return std::any_of(found.begin(), found.end(), [&](const Branding::Link& link) {
        return start < link.start + link.length && link.start < start + length;
    });
}

std::string_view trimmedLine(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

double channelLuminance(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

}  // namespace

Branding::Branding(UserDefaults& defaults) : defaults_(defaults) {}

std::optional<std::string> Branding::current() const {
    std::lock_guard guard(lock_);
    auto id = defaults_.string("brandID");
    if (id && id->empty()) return std::nullopt;
    return id;
}

void Branding::setBrand(std::optional<std::string> id) {
    {
        std::lock_guard guard(lock_);
        auto stored = defaults_.string("brandID");
        if (stored && stored->empty()) stored.reset();
        if (stored != id) {
            if (id) (void)defaults_.set("brandID", *id);
            else (void)defaults_.remove("brandID");
            info.reset();
            image.reset();
            logo.reset();
            logoTone.reset();
        }
    }
    publishChanged();
    if (reload) reload();
}

void Branding::publishChanged() const {
    if (onChange) onChange();
}

std::vector<std::string> Branding::contactLines() const {
    std::vector<std::string> lines;
    if (!info) return lines;
    for (const std::string* line : {&info->phone, &info->email, &info->website})
        if (!line->empty()) lines.push_back(*line);
    return lines;
}

std::optional<RGBA> Branding::textColor() const {
    if (!info) return std::nullopt;
    if (auto foreground = color(info->foreground)) return foreground;
    auto background = color(info->background);
    if (!background) return std::nullopt;
    double luminance = 0.2126 * channelLuminance(background->r) + 0.7152 * channelLuminance(background->g) +
                       0.0722 * channelLuminance(background->b);
    if (luminance > 0.179) return RGBA{29 / 255.0, 29 / 255.0, 31 / 255.0, 1};
    return RGBA{1, 1, 1, 1};
}

std::optional<RGBA> Branding::color(std::string_view text) {
    if (text.starts_with('#')) text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    int channels[3];
    for (int i = 0; i < 3; i++) {
        int value = 0;
        for (int j = 0; j < 2; j++) {
            char c = text[static_cast<std::size_t>(i * 2 + j)];
            int digit = c >= '0' && c <= '9' ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + digit;
        }
        channels[i] = value;
    }
    return RGBA{channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, 1};
}

std::vector<Branding::Link> Branding::lineLinks(std::string_view line, bool wholeLine) {
    std::vector<Link> found;
    if (line.empty()) return found;
    if (wholeLine) {
        std::string_view whole = trimmedLine(line);
        std::size_t start = static_cast<std::size_t>(whole.data() - line.data());
        std::string text(whole);
        if (!whole.empty() && emailLength(line, start) == whole.size()) return {{start, whole.size(), "mailto:" + text}};
        if (!whole.empty() && webLength(line, start) == whole.size()) return {{start, whole.size(), webURL(text)}};
        if (!whole.empty() && phoneLength(line, start) == whole.size() && digitCount(whole) >= 6)
            return {{start, whole.size(), phoneURL(text)}};
    }
    // E-mail addresses first, then web addresses, then phone numbers, each where no earlier link lies.
    for (std::size_t i = 0; i < line.size(); i++) {
        if (i > 0 && isLocalChar(line[i - 1])) continue;
        if (std::size_t length = emailLength(line, i)) {
            found.push_back({i, length, "mailto:" + std::string(line.substr(i, length))});
            i += length - 1;
        }
    }
    for (std::size_t i = 0; i < line.size(); i++) {
        if ((i > 0 && (isLabelChar(line[i - 1]) || line[i - 1] == '.' || line[i - 1] == '/')) || overlaps(found, i, 1))
            continue;
        std::size_t length = withoutTrailingPunctuation(line.substr(i), webLength(line, i));
        if (length == 0 || overlaps(found, i, length)) continue;
        found.push_back({i, length, webURL(line.substr(i, length))});
        i += length - 1;
    }
    for (std::size_t i = 0; i < line.size(); i++) {
        if (i > 0 && (isDigit(line[i - 1]) || line[i - 1] == '+' || line[i - 1] == '(')) continue;
        std::size_t length = phoneLength(line, i);
        if (length == 0) continue;
        std::string_view number = line.substr(i, length);
        if (digitCount(number) >= 6 && !overlaps(found, i, length)) found.push_back({i, length, phoneURL(number)});
        i += length - 1;
    }
    std::sort(found.begin(), found.end(), [](const Link& a, const Link& b) { return a.start < b.start; });
    return found;
}

BrandCardLook brandCardLook(const Branding& branding, bool darkScheme) {
    BrandCardLook look;
    if (!branding.info) return look;
    const Branding::Info& info = *branding.info;
    look.variant = info.style == "image" && branding.image ? BrandCardLook::Variant::picture
                                                           : BrandCardLook::Variant::text;
    look.background = Branding::color(info.background);
    look.palette = look.variant == BrandCardLook::Variant::picture ? BrandTones{} : brandTones(branding.textColor());
    look.contacts = branding.contactLines();
    look.contactBlock = !info.hours.empty() || !look.contacts.empty();
    if (branding.logo) {
        if (look.background || !branding.logoTone) {
            look.logo = BrandCardLook::LogoTile::plain;
        } else if (branding.logoTone->mono) {
            look.logo = BrandCardLook::LogoTile::templated;
        } else {
            double l = branding.logoTone->luminance;
            double b = darkScheme ? 0.04 : 0.75;
            double ratio = (std::max(l, b) + 0.05) / (std::min(l, b) + 0.05);
            if (ratio < 2) {
                look.logo = BrandCardLook::LogoTile::plate;
                look.plateWhite = darkScheme ? 0.96 : 0.11;
            } else {
                look.logo = BrandCardLook::LogoTile::plain;
            }
        }
    }
    return look;
}

void removeBrandCard(Branding& branding) {
    log::write("brand", "removed (" + branding.current().value_or("none") + ")");
    branding.setBrand(std::nullopt);
}

}  // namespace kn
