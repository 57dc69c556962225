#pragma once
// The pages of the product's online help and their addresses.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kn::HelpLinks {

// The help index on the product's web site ("/help/" below it); every page lies below it.
std::string base();

enum class Page { install, permissions, firstConnection, unattendedAccess, filesAndClipboard, accountAndAddressBook,
                  branding, troubleshooting };

inline constexpr std::array<Page, 8> allCases = {
    Page::install,           Page::permissions,           Page::firstConnection, Page::unattendedAccess,
    Page::filesAndClipboard, Page::accountAndAddressBook, Page::branding,        Page::troubleshooting};

std::string_view rawValue(Page page);
// The page whose raw value is exactly the text.
std::optional<Page> pageFromRawValue(std::string_view raw);
// The page's title in the user's language.
std::string title(Page page);

// The help base, then the page's raw value and ".html" when a page is given, then "#" and the anchor
// when one is given. With neither it is the help index itself.
std::string url(std::optional<Page> page = std::nullopt, std::optional<std::string_view> anchor = std::nullopt);

}  // namespace kn::HelpLinks
