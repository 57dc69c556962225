#pragma once
// The rules of the main window that need no view: what the connect field accepts and how it tidies
// what is typed, the status line of the header and the server name of the footer.

#include <optional>
#include <string>
#include <string_view>

namespace kn {

// A typed network address as the local-network route reads it: an IPv4 or IPv6 address, an IPv6
// address in brackets with a port, a host and a port joined by one colon, or a name ending in ".local".
// The text comes back trimmed; none when it is none of these.
std::optional<std::string> lanEndpoint(std::string_view text);

// True when the text is meant as an address or a host name rather than an ID: it holds ".", ":" or
// "[", or it starts with a letter (of any script) and holds fewer than nine digits.
bool looksLikeAddress(std::string_view text);

// Whether "Connect" may start: never while an address probe runs; else for an address or nine digits.
bool canConnect(std::string_view remoteID, bool probing);

// The field's text after tidying: an ID is cut to nine digits and grouped in threes; addresses stay.
std::string tidiedEntry(std::string_view text);

// The header's status dot and text.
enum class StatusColor { orange, green, red };
struct StatusLine {
    StatusColor color;
    std::string text;
};
enum class HostStatus { connecting, online, offline };
StatusLine statusLine(HostStatus status, bool lanOnly);

// The footer's server name: the host of the server address, or the whole text when it has none.
std::string serverDisplayName(std::string_view serverURL);

// The ID as the card shows it: grouped in threes, or "— — —" while the server has given none.
std::string shownID(std::string_view id);

// The sentence on whether this computer admits unattended access: the organisation's switch first,
// then the host's own setting.
std::string unattendedStatusText(bool allowedByOrganization, bool unattendedEnabled);

// The unattended password sheet's check: none when the two fields may be saved, else the message.
// Characters are counted as the user sees them.
std::optional<std::string> unattendedPasswordCheck(std::string_view password, std::string_view repeated);

// The text colours of the brand card, as RGBA in 0...1: the brand's colour and that colour at 0.75, or
// none for the standard label colours.
struct RGBA {
    double r = 0, g = 0, b = 0, a = 1;
    bool operator==(const RGBA&) const = default;
};
struct BrandTones {
    std::optional<RGBA> primary, secondary;  // none: the palette's text and secondary text
};
BrandTones brandTones(std::optional<RGBA> color);

}  // namespace kn
