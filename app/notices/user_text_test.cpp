#include "app/notices/user_text.h"

#include <gtest/gtest.h>

#include "app/notices/help_links.h"
#include "platform/net/url_error.h"

using namespace kn;

namespace {

const std::string offline =
    "This computer isn't connected to the internet right now. Check Wi-Fi or the cable, then try again.";
const std::string unreachable =
    "Kestrelon's server can't be reached from this network. A firewall or proxy may be blocking it \u2013 try again, "
    "or ask the network's administrator.";
const std::string secure =
    "The secure connection to Kestrelon's server failed. Check this computer's date and time, or whether a proxy "
    "inspects the traffic.";
const std::string diskFull = "The disk is full. Free up some space, then try again.";
const std::string notAllowed = "Kestrelon isn't allowed to use this file or folder. Check its permissions.";
const std::string noAnswer =
    "A part of Kestrelon didn't answer. Try again in a moment; if it keeps happening, restart the computer.";

Error error(std::string_view domain, int code, std::string message = "own description") {
    return Error{std::string(domain), code, std::move(message), 0};
}

}  // namespace

TEST(UserText, ServerCodesWinOverDomainRules) {
    auto anyError = error(urlLoadingErrorDomain, -1009);
    EXPECT_EQ(userText(anyError, "share_gone"), "This invitation no longer exists.");
    EXPECT_EQ(userText(anyError, "share_outside_off"),
              "Your team doesn\u2019t share with people outside it. An administrator can change this on the website "
              "under Team \u203a Policies.");
    EXPECT_EQ(userText(error("Kestrelon", 403), "share_outside_refused"),
              "This email can\u2019t receive shares: there\u2019s no Kestrelon account with it, or its team "
              "doesn\u2019t take shares from outside.");
    // A code it does not know goes on to the domain's rules.
    EXPECT_EQ(userText(anyError, "bad_password"), offline);
    EXPECT_EQ(userText(error("Kestrelon", 500, "Server error (500)"), "bad_password"), "Server error (500)");
}

TEST(UserText, DomainAndCodeChooseTheSentence) {
    struct Case {
        std::string_view domain;
        int code;
        std::string expected;
    };
    const Case cases[] = {
        {urlLoadingErrorDomain, -1009, offline},
        {urlLoadingErrorDomain, -1005, offline},
        {urlLoadingErrorDomain, -1018, offline},
        {urlLoadingErrorDomain, -1020, offline},
        {urlLoadingErrorDomain, -1003, unreachable},
        {urlLoadingErrorDomain, -1004, unreachable},
        {urlLoadingErrorDomain, -1006, unreachable},
        {urlLoadingErrorDomain, -1001, "The server didn't answer in time. Try again in a moment."},
        {urlLoadingErrorDomain, -1200, secure},
        {urlLoadingErrorDomain, -1205, secure},
        {urlLoadingErrorDomain, -1206, "own description"},
        {urlLoadingErrorDomain, -1199, "own description"},
        {urlLoadingErrorDomain, -1002, "own description"},
        {fileErrorDomain, 257, notAllowed},
        {fileErrorDomain, 513, notAllowed},
        {fileErrorDomain, 640, diskFull},
        {fileErrorDomain, 4097, noAnswer},
        {fileErrorDomain, 4099, noAnswer},
        {fileErrorDomain, 4, "own description"},
        {posixErrorDomain, 1, notAllowed},
        {posixErrorDomain, 13, notAllowed},
        {posixErrorDomain, 28, diskFull},
        {posixErrorDomain, 2, "own description"},
        // The same numbers in another domain mean nothing here.
        {"Kestrelon", -1009, "own description"},
        {"Kestrelon", 28, "own description"},
    };
    for (const auto& c : cases) EXPECT_EQ(userText(error(c.domain, c.code)), c.expected) << c.domain << " " << c.code;
    // The HTTP client's own errors are of the URL-loading domain.
    EXPECT_EQ(userText(net::urlError(net::timedOut)), "The server didn't answer in time. Try again in a moment.");
}

TEST(HelpLinks, AddressesAndPages) {
    EXPECT_EQ(HelpLinks::url(), "https://kestrelon.app/help/") << "the help lies below the maker's one web site";
    EXPECT_EQ(HelpLinks::url(HelpLinks::Page::unattendedAccess, "set-up"),
              HelpLinks::base() + "unattended-access.html#set-up");
    EXPECT_EQ(HelpLinks::url(std::nullopt, "top"), HelpLinks::base() + "#top");

    const char* raw[] = {"install", "permissions", "first-connection", "unattended-access", "files-and-clipboard",
                         "account-and-address-book", "branding", "troubleshooting"};
    ASSERT_EQ(HelpLinks::allCases.size(), std::size(raw));
    for (std::size_t i = 0; i < std::size(raw); ++i) {
        EXPECT_EQ(HelpLinks::rawValue(HelpLinks::allCases[i]), raw[i]);
        EXPECT_EQ(HelpLinks::pageFromRawValue(raw[i]), HelpLinks::allCases[i]);
    }
    EXPECT_EQ(HelpLinks::pageFromRawValue("Install"), std::nullopt);
    EXPECT_EQ(HelpLinks::pageFromRawValue("first_connection"), std::nullopt);
    EXPECT_EQ(HelpLinks::title(HelpLinks::Page::accountAndAddressBook), "Account and Address Book");
}
