#pragma once
// A support company's branding of the program and the card that shows it in the main window. The
// store keeps what the brand's loader published (texts, picture, logo and the logo's tone); loading
// it from the server is the loader's work, which reaches the store through `publish` and `reload`.
// The card's look (variant, background, palette, logo tile) is worked out without widgets here.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mainwindow/connect_rules.h"

namespace kn {

class UserDefaults;

class Branding {
public:
    struct Info {
        std::string name, style, text, background, foreground, hours, phone, email, website;
        bool enroll = false;
        std::int64_t updated = 0;
    };
    struct Tone {
        double luminance = 0;  // 0 ... 1
        bool mono = false;
    };
    // A link found in a text: its byte range and its address.
    struct Link {
        std::size_t start = 0, length = 0;
        std::string url;
        bool operator==(const Link&) const = default;
    };
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;  // encoded picture data

    explicit Branding(UserDefaults& defaults);

    std::optional<Info> info;
    Bytes image;  // the ready-made picture, none until loaded
    Bytes logo;   // none until loaded
    std::optional<Tone> logoTone;
    std::function<void()> onChange;  // after each change of the published fields
    // Asks the loader for the branding of the stored brand again; empty: nothing is loaded.
    std::function<void()> reload;

    // The brand's identifier (the "brandID" setting), read under the lock.
    std::optional<std::string> current() const;
    // Sets or clears the brand: a new one is stored under "brandID" (none removes it), the published
    // fields are emptied, and the branding is asked for again.
    void setBrand(std::optional<std::string> id);
    void publishChanged() const;

    // The non-empty texts among phone, e-mail and web site, in that order.
    std::vector<std::string> contactLines() const;
    // The colour of info's foreground; else black-ish or white against a valid background.
    std::optional<RGBA> textColor() const;

    // A colour written as six hexadecimal digits, with or without a leading "#".
    static std::optional<RGBA> color(std::string_view text);
    // The web, e-mail and phone links in a text. With wholeLine, a line that reads as one contact
    // address as a whole gives one link over the whole line.
    static std::vector<Link> lineLinks(std::string_view line, bool wholeLine);
    static std::vector<Link> links(std::string_view text) { return lineLinks(text, false); }

private:
    UserDefaults& defaults_;
    mutable std::mutex lock_;
};

// How the card looks for the branding as it stands.
struct BrandCardLook {
    enum class Variant { none, picture, text };
    enum class LogoTile { none, plain, templated, plate };
    Variant variant = Variant::none;
    // The text variant's background: the brand's colour, or none for the faint primary colour.
    std::optional<RGBA> background;
    LogoTile logo = LogoTile::none;
    double plateWhite = 0;  // the plate's grey when logo is plate
    BrandTones palette;     // text colours of the card (none: the system's)
    std::vector<std::string> contacts;
    bool contactBlock = false;
};
BrandCardLook brandCardLook(const Branding& branding, bool darkScheme);

// "Don't Show This Card": logs the removal and clears the brand.
void removeBrandCard(Branding& branding);

}  // namespace kn
