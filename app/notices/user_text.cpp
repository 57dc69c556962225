#include "app/notices/user_text.h"

#include "platform/text/localized.h"

namespace kn {

namespace {

std::string say(std::string_view english) { return text::localized(english); }

// This system has no settings pane that grants a program access to files and folders, so the sentence
// sends the person to the item's own permissions only.
constexpr std::string_view notAllowed = "Kestrelon isn't allowed to use this file or folder. Check its permissions.";
constexpr std::string_view diskFull = "The disk is full. Free up some space, then try again.";

}  // namespace

std::string userText(const Error& error, const std::optional<std::string>& serverCode) {
    if (serverCode) {
        if (*serverCode == "share_outside_off")
            return say("Your team doesn’t share with people outside it. An administrator can change this on the "
                       "website under Team › Policies.");
        if (*serverCode == "share_outside_refused")
            return say("This email can’t receive shares: there’s no Kestrelon account with it, or its team "
                       "doesn’t take shares from outside.");
        if (*serverCode == "share_gone") return say("This invitation no longer exists.");
    }
    const int code = error.code;
    if (error.domain == urlLoadingErrorDomain) {
        switch (code) {
            case -1009: case -1005: case -1018: case -1020:
                return say("This Mac isn't connected to the internet right now. Check Wi-Fi or the cable, then try "
                           "again.");
            case -1003: case -1004: case -1006:
                return say("Kestrelon's server can't be reached from this network. A firewall or proxy may be "
                           "blocking it – try again, or ask the network's administrator.");
            case -1001:
                return say("The server didn't answer in time. Try again in a moment.");
            default:
                if (code >= -1205 && code <= -1200)
                    return say("The secure connection to Kestrelon's server failed. Check this Mac's date and time, "
                               "or whether a proxy inspects the traffic.");
                return error.message;
        }
    }
    if (error.domain == fileErrorDomain) {
        switch (code) {
            case 257: case 513: return say(notAllowed);
            case 640: return say(diskFull);
            case 4097: case 4099:
                return say("A part of Kestrelon didn't answer. Try again in a moment; if it keeps happening, restart "
                           "the Mac.");
            default: return error.message;
        }
    }
    if (error.domain == posixErrorDomain) {
        switch (code) {
            case 1: case 13: return say(notAllowed);
            case 28: return say(diskFull);
            default: return error.message;
        }
    }
    return error.message;
}

}  // namespace kn
