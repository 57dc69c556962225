#include "app/foundation/reason_message.h"

#include <gtest/gtest.h>

using kn::reasonMessage;
using std::nullopt;
using std::optional;
using std::string;

TEST(ReasonMessage, EveryCodeHasItsMessage) {
    const char* codes[] = {"2fa-required", "access-denied", "access-policy", "bad-2fa", "bad-password", "busy",
                           "call-declined", "call-login-window", "call-merged", "calls-off", "capture-failed",
                           "capture-stopped", "dismissed", "interrupted", "join-admitted", "join-denied",
                           "join-invalid", "join-moved", "locked-out", "login-window-files", "login-window-password",
                           "no-answer", "no-calls", "no-offer", "no-screen-permission", "not-verified-team", "offline",
                           "outside-hours", "rate-limited", "remote-lan-only", "remote-power-off", "remote-quit",
                           "remote-restart", "remote-update", "security-failed", "send-busy", "send-declined",
                           "send-unknown", "technician-quit", "too-many-dismissed", "unknown-technician",
                           "user-signed-in", "user-switched"};
    ASSERT_EQ(std::size(codes), 43u);
    for (auto code : codes) {
        auto message = reasonMessage(code, nullopt, true);
        ASSERT_TRUE(message) << code;
        EXPECT_FALSE(message->empty());
    }
}

TEST(ReasonMessage, TextsAndChoices) {
    struct Case {
        optional<string> code, fallback;
        bool mac;
        optional<string> expected;
    } cases[] = {
        {nullopt, nullopt, true, nullopt},
        {nullopt, "as it stands", true, "as it stands"},
        {"access-policy", "the server's words", true, "the server's words"},
        {"access-policy", nullopt, true, "Your team's access rules don't allow this from here or at this time."},
        {"Bad-Password", "fallback", true, "fallback"},
        {"Bad-Password", nullopt, true, nullopt},
        {"bad-password ", nullopt, true, nullopt},
        {"bad-password", "fallback", true, "Wrong password."},
        {"remote-restart", nullopt, false, "Kestrelon restarts on the remote Mac. Reconnecting\u2026"},
        {"remote-quit", nullopt, true, "Kestrelon was quit on the remote Mac."},
        {"remote-quit", nullopt, false, "Kestrelon was closed on the remote computer."},
        {"remote-update", nullopt, false, "Kestrelon restarts on the remote computer to install an update. Reconnecting\u2026"},
        {"join-admitted", nullopt, true, "You're let in \u2013 the call comes in a moment."},
        {"unknown-technician", nullopt, true,
         "This computer takes connections in its network only from technicians it knows. Connect once through the "
         "Kestrelon server first \u2013 or turn this off there (Settings \u203a Access \u203a In this network)."},
    };
    for (auto& c : cases) {
        optional<std::string_view> code;
        if (c.code) code = *c.code;
        EXPECT_EQ(reasonMessage(code, c.fallback, c.mac), c.expected) << c.code.value_or("(none)");
    }
}
