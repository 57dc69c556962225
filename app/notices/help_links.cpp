#include "app/notices/help_links.h"

#include "app/foundation/shared_helpers.h"
#include "platform/text/localized.h"

namespace kn::HelpLinks {

namespace {

struct Entry {
    Page page;
    std::string_view raw;
    std::string_view title;
};

constexpr Entry entries[] = {
    {Page::install, "install", "Installing and Updating"},
    {Page::permissions, "permissions", "Permissions on the Mac"},
    {Page::firstConnection, "first-connection", "The First Connection"},
    {Page::unattendedAccess, "unattended-access", "Unattended Access"},
    {Page::filesAndClipboard, "files-and-clipboard", "Files and Clipboard"},
    {Page::accountAndAddressBook, "account-and-address-book", "Account and Address Book"},
    {Page::branding, "branding", "Branding"},
    {Page::troubleshooting, "troubleshooting", "Troubleshooting"},
};

const Entry& entry(Page page) { return entries[static_cast<std::size_t>(page)]; }

}  // namespace

std::string base() { return std::string(productWebSite) + "/help/"; }

std::string_view rawValue(Page page) { return entry(page).raw; }

std::optional<Page> pageFromRawValue(std::string_view raw) {
    for (const auto& e : entries)
        if (e.raw == raw) return e.page;
    return std::nullopt;
}

std::string title(Page page) { return text::localized(entry(page).title); }

std::string url(std::optional<Page> page, std::optional<std::string_view> anchor) {
    std::string address = base();
    if (page) {
        address += rawValue(*page);
        address += ".html";
    }
    if (anchor) {
        address += '#';
        address += *anchor;
    }
    return address;
}

}  // namespace kn::HelpLinks
