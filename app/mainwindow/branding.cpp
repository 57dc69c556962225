#include "app/mainwindow/branding.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"

namespace kn {

namespace {

const std::regex& emailPattern() {
    static const std::regex pattern(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})");
    return pattern;
}

const std::regex& webPattern() {
    static const std::regex pattern(
        R"(((https?://)[^\s<>"]+)|((www\.)?[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,}(/[^\s<>"]*)?))",
        std::regex::icase);
    return pattern;
}

const std::regex& phonePattern() {
    static const std::regex pattern(R"(\+?\(?[0-9][0-9 ()\-/.]{4,}[0-9])");
    return pattern;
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
        if (std::regex_match(text, emailPattern())) return {{start, whole.size(), "mailto:" + text}};
        if (std::regex_match(text, webPattern())) return {{start, whole.size(), webURL(text)}};
        if (std::regex_match(text, phonePattern()) && digitCount(text) >= 6)
            return {{start, whole.size(), phoneURL(text)}};
    }
    std::string text(line);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), emailPattern()); it != std::sregex_iterator(); ++it) {
        auto start = static_cast<std::size_t>(it->position());
        found.push_back({start, static_cast<std::size_t>(it->length()), "mailto:" + it->str()});
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), webPattern()); it != std::sregex_iterator(); ++it) {
        auto start = static_cast<std::size_t>(it->position());
        std::size_t length = withoutTrailingPunctuation(it->str(), static_cast<std::size_t>(it->length()));
        if (length == 0 || overlaps(found, start, length)) continue;
        found.push_back({start, length, webURL(text.substr(start, length))});
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), phonePattern()); it != std::sregex_iterator(); ++it) {
        auto start = static_cast<std::size_t>(it->position());
        auto length = static_cast<std::size_t>(it->length());
        if (digitCount(it->str()) < 6 || overlaps(found, start, length)) continue;
        found.push_back({start, length, phoneURL(it->str())});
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
