#include "platform/text/localized.h"

#include <gtest/gtest.h>

#include "platform/text/linux_wording.h"

namespace kn::text {
namespace {

// Every text written for a Mac desktop that this program shows or logs about itself, and how it reads.
constexpr std::pair<const char*, const char*> kChanged[] = {
    {"the Mac shuts down, restarts or logs out", "the computer shuts down, restarts or logs out"},
    {"This Mac isn't connected to the internet right now. Check Wi-Fi or the cable, then try again.",
     "This computer isn't connected to the internet right now. Check Wi-Fi or the cable, then try again."},
    {"The secure connection to Kestrelon's server failed. Check this Mac's date and time, or whether a proxy "
     "inspects the traffic.",
     "The secure connection to Kestrelon's server failed. Check this computer's date and time, or whether a "
     "proxy inspects the traffic."},
    {"A part of Kestrelon didn't answer. Try again in a moment; if it keeps happening, restart the Mac.",
     "A part of Kestrelon didn't answer. Try again in a moment; if it keeps happening, restart the computer."},
    {"Permissions on the Mac", "Permissions on the computer"},
    {"Kestrelon was updated in another account on this Mac. Connected technicians reconnect by themselves.",
     "Kestrelon was updated in another account on this computer. Connected technicians reconnect by themselves."},
    {"You were signed out: the password was changed, or this Mac was signed out on the website. Please sign in "
     "again.",
     "You were signed out: the password was changed, or this computer was signed out on the website. Please sign "
     "in again."},
    {"Without signing in, the address book and profiles stay on this Mac only.",
     "Without signing in, the address book and profiles stay on this computer only."},
    {"This Mac's configuration profile sets another enrollment key.",
     "This computer's configuration profile sets another enrollment key."},
    {"This Mac has no Kestrelon ID yet (no connection to the server?).",
     "This computer has no Kestrelon ID yet (no connection to the server?)."},
    {"Kestrelon: this Mac's key couldn't be read (keychain %@) \u2013 a temporary one, not saved",
     "Kestrelon: this computer's key couldn't be read (keychain %@) \u2013 a temporary one, not saved"},
    {"The banner goes; while someone is connected, the Kestrelon icon in the menu bar turns purple and its menu "
     "shows the banner again. While recording or with your input paused, the circle stays.",
     "The banner goes; while someone is connected, the Kestrelon icon in the tray turns purple and its menu "
     "shows the banner again. While recording or with your input paused, the circle stays."},
    {"With the window closed, Kestrelon keeps running in the menu bar: reachable for support requests and "
     "unattended access.",
     "With the window closed, Kestrelon keeps running in the tray: reachable for support requests and unattended "
     "access."},
    {"Turn on \u201cShow in menu bar\u201d to start in the background.",
     "Turn on \u201cShow in tray\u201d to start in the background."},
    {"Only the menu bar icon", "Only the tray icon"},
    {"Menu bar", "Tray"},
    {"Keep running in the menu bar when the window is closed", "Keep running in the tray when the window is closed"},
    {"Start in background (menu bar only)", "Start in background (tray only)"},
};

TEST(Localized, OwnTextsInLinuxWords) {
    for (const auto& [mac, ours] : kChanged) {
        EXPECT_EQ(localized(mac), ours) << mac;
        EXPECT_EQ(localized(mac).find("Mac"), std::string::npos) << mac;
        EXPECT_EQ(localized(mac).find("menu bar"), std::string::npos) << mac;
    }
}

TEST(Localized, RemoteMacsAndOtherTextsKeepTheirWords) {
    for (const char* kept : {
             "The remote Mac is shutting down, restarting or logging out.",
             "Kestrelon was quit on the remote Mac.",
             "This Mac is at the login window: nobody there to answer a call.",
             "A free account keeps your computers with you, on every Mac and PC you sign in on.",
             "the Mac shuts down, restarts or logs out.",  // only whole texts are matched
             "Kestrelon restarts for an update",
             "",
         }) {
        EXPECT_EQ(localized(kept), kept);
        EXPECT_FALSE(linuxWording(kept).has_value()) << kept;
    }
}

}  // namespace
}  // namespace kn::text
