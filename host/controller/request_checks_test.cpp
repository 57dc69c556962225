// The checks of a connection request, as one table: each row sets up this computer, sends one request
// and reads what came of it (a refusal, an admission, the consent panel or nothing) and the log entry.

#include <gtest/gtest.h>

#include <cstdio>

#include "host/controller/controller_test_support.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using testing::ControllerFixture;
using testing::RecordingSession;
using testing::recorded;
using testing::request;

std::string outcome(ControllerFixture& f) {
    if (f.panels.showing()) return "consent";
    auto* m = f.lastSent();
    if (!m) return "nothing";
    if (m->t == "accept") return "accept " + f.lastLogAccess();
    if (m->t == "reject") return m->code ? "reject " + *m->code : "reject " + m->reason.value_or("?");
    return m->t;
}

// A proof of the access password that the main window shows.
UnattendedAccess::Proof accessPasswordProof(HostController& host, std::string typed) {
    auto stored = UnattendedPasswords::passwordDigest(host.id, accessPasswordSpellings(typed)[0]);
    return host.unattended().requestProof(stored, host.id);
}

UnattendedAccess::Proof unattendedProof(HostController& host, const std::string& password) {
    return host.unattended().requestProof(UnattendedPasswords::passwordDigest(host.id, password), host.id);
}

std::string totp(const std::string& secret) { return TwoFactorCode::code(secret, dispatch::wallNow()); }

struct Row {
    const char* name;
    bool loginWindow = false;
    Json managed;  // forced keys
    std::function<void(ControllerFixture&)> setUp;
    std::function<void(HostController&, SignalMessage&, std::optional<std::string>& lan)> make;
    const char* want;
    const char* logged = nullptr;  // the refused entry's text, when one is written
};

const char* kSecret = "12345678901234567890";

Supporter supporter(Supporter::Access access, std::optional<std::string> domain = std::nullopt) {
    Supporter s;
    s.id = "acct-1";
    s.access = access;
    s.verifiedDomain = std::move(domain);
    return s;
}

void addUnattended(ControllerFixture& f, const std::string& profileID = PermissionProfile::kUnattendedID) {
    UnattendedPasswords p(*f.defaults, *f.keychain);
    p.addPassword("Office", "pw", profileID, "123456789");
}

TEST(RequestChecks, Table) {
    std::vector<Row> rows = {
        {"no sid gives nothing", false, nullptr, nullptr, [](auto&, auto& m, auto&) { m.sid.reset(); }, "nothing"},
        {"files at the login window", true, Json{{"allowFileTransfer", false}}, nullptr,
         [](auto&, auto& m, auto&) { m.mode = "files"; }, "reject login-window-files"},
        {"files off", false, Json{{"allowFileTransfer", false}}, nullptr, [](auto&, auto& m, auto&) { m.mode = "files"; },
         "reject no-files"},
        {"terminal at the login window", true, nullptr, nullptr, [](auto&, auto& m, auto&) { m.mode = "terminal"; },
         "reject no-terminal"},
        {"terminal off", false, Json{{"allowTerminal", false}}, nullptr, [](auto&, auto& m, auto&) { m.mode = "terminal"; },
         "reject no-terminal"},
        {"call at the login window", true, nullptr, nullptr, [](auto&, auto& m, auto&) { m.mode = "call"; },
         "reject call-login-window"},
        {"calls off", false, Json{{"allowMicrophone", false}}, nullptr, [](auto&, auto& m, auto&) { m.mode = "call"; },
         "reject calls-off"},
        {"blocked ID", false, nullptr, [](auto& f) { (void)f.defaults->set("accessBlocklist", Json{"987 654 321"}); },
         [](auto&, auto&, auto&) {}, "reject access-denied", "Blocked"},
        {"blocked IP", false, nullptr, [](auto& f) { (void)f.defaults->set("accessBlocklist", Json{"203.0.113.5"}); },
         [](auto&, auto&, auto&) {}, "reject access-denied", "Blocked"},
        {"blocked ID over the LAN by its stated from", false, nullptr,
         [](auto& f) { (void)f.defaults->set("accessBlocklist", Json{"987654321"}); },
         [](auto&, auto&, auto& lan) { lan = "4711"; }, "reject access-denied", "Blocked"},
        {"allow list without the caller", false, nullptr,
         [](auto& f) {
             (void)f.defaults->set("accessMode", "allowlist");
             (void)f.defaults->set("accessAllowlist", Json{"111222333"});
         },
         [](auto&, auto&, auto&) {}, "reject access-denied", "Not on allow list"},
        {"allow list with the caller", false, nullptr,
         [](auto& f) {
             (void)f.defaults->set("accessMode", "allowlist");
             (void)f.defaults->set("accessAllowlist", Json{"987654321"});
         },
         [](auto&, auto&, auto&) {}, "consent"},
        {"allow-list ID over the LAN admits nothing", false, nullptr,
         [](auto& f) {
             (void)f.defaults->set("accessMode", "allowlist");
             (void)f.defaults->set("accessAllowlist", Json{"987654321"});
         },
         [](auto&, auto&, auto& lan) { lan = ""; }, "reject access-denied", "Not on allow list"},
        {"unverified team", false, nullptr, [](auto& f) { (void)f.defaults->set("allowedTeamDomains", Json{"corp.org"}); },
         [](auto&, auto&, auto&) {}, "reject not-verified-team", "Not a verified company on the list"},
        {"verified team", false, nullptr, [](auto& f) { (void)f.defaults->set("allowedTeamDomains", Json{"corp.org"}); },
         [](auto&, auto& m, auto&) { m.verified = SignalMessage::Verified{"t", "Corp", "IT.Corp.org"}; }, "consent"},
        {"access password", false, nullptr, nullptr,
         [](auto& h, auto& m, auto&) { m.auth = accessPasswordProof(h, h.quickPassword); }, "accept Password"},
        {"access password typed without its dash", false, nullptr, nullptr,
         [](auto& h, auto& m, auto&) {
             auto typed = h.quickPassword.substr(0, 4) + h.quickPassword.substr(5);
             m.auth = h.unattended().requestProof(UnattendedPasswords::passwordDigest(h.id, accessPasswordSpellings(typed)[0]), h.id);
         },
         "accept Password"},
        // The technician's side digests what was typed unchanged: the password as the main window shows it.
        {"access password typed as shown", false, nullptr, nullptr,
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, h.quickPassword); }, "accept Password"},
        {"access password typed as shown without its dash", false, nullptr, nullptr,
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, h.quickPassword.substr(0, 4) + h.quickPassword.substr(5)); },
         "accept Password"},
        {"wrong password", false, nullptr, nullptr, [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "nope"); },
         "reject bad-password", "Wrong password"},
        {"unattended password", false, nullptr, [](auto& f) { addUnattended(f); },
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "accept Unattended"},
        {"unattended password of a switched-off profile", false, nullptr,
         [](auto& f) {
             (void)f.defaults->set("permissionProfiles", Json::array({{{"id", PermissionProfile::kStandardID}, {"enabled", false}}}));
             addUnattended(f, PermissionProfile::kStandardID);
         },
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "reject bad-password",
         "Password of a switched-off profile (Standard)"},
        {"unattended access switched off: the person is asked", false, Json{{"allowUnattendedAccess", false}},
         [](auto& f) { addUnattended(f); }, [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "consent"},
        {"outside the hours: the person is asked", false, nullptr,
         [](auto& f) {
             addUnattended(f);
             (void)f.defaults->set("unattendedHoursOn", true);
             (void)f.defaults->set("unattendedDays", "");
         },
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "consent"},
        {"outside the hours at the login window", true, nullptr,
         [](auto& f) {
             addUnattended(f);
             (void)f.defaults->set("unattendedHoursOn", true);
             (void)f.defaults->set("unattendedDays", "");
         },
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "reject outside-hours",
         "Outside the times for unattended access (login window)"},
        {"no password at the login window", true, nullptr, nullptr, [](auto&, auto&, auto&) {},
         "reject login-window-password", "No password (login window)"},
        {"two-factor code missing", false, nullptr,
         [](auto& f) {
             addUnattended(f);
             (void)f.keychain->write("unattended-totp", kSecret);
         },
         [](auto& h, auto& m, auto&) { m.auth = unattendedProof(h, "pw"); }, "reject 2fa-required"},
        {"two-factor code wrong", false, nullptr,
         [](auto& f) {
             addUnattended(f);
             (void)f.keychain->write("unattended-totp", kSecret);
         },
         [](auto& h, auto& m, auto&) {
             m.auth = unattendedProof(h, "pw");
             m.otp = totp(kSecret) == "000000" ? "111111" : "000000";
         },
         "reject bad-2fa", "Wrong two-factor code"},
        {"two-factor code right", false, nullptr,
         [](auto& f) {
             addUnattended(f);
             (void)f.keychain->write("unattended-totp", kSecret);
         },
         [](auto& h, auto& m, auto&) {
             m.auth = unattendedProof(h, "pw");
             m.otp = totp(kSecret);
         },
         "accept Unattended"},
        {"one-time supporter outside the hours", false, nullptr,
         [](auto& f) {
             f.supporters.add(supporter(Supporter::Access::once));
             (void)f.defaults->set("unattendedHoursOn", true);
             (void)f.defaults->set("unattendedDays", "");
         },
         [](auto&, auto& m, auto&) { m.account = SignalMessage::AccountRef{"acct-1", "Ada", std::nullopt}; },
         "accept Supporter (one-time)"},
        {"unattended supporter in the hours", false, nullptr,
         [](auto& f) { f.supporters.add(supporter(Supporter::Access::unattended)); },
         [](auto&, auto& m, auto&) { m.account = SignalMessage::AccountRef{"acct-1", "Ada", std::nullopt}; },
         "accept Supporter (unattended)"},
        {"unattended supporter outside the hours", false, nullptr,
         [](auto& f) {
             f.supporters.add(supporter(Supporter::Access::unattended));
             (void)f.defaults->set("unattendedHoursOn", true);
             (void)f.defaults->set("unattendedDays", "");
         },
         [](auto&, auto& m, auto&) { m.account = SignalMessage::AccountRef{"acct-1", "Ada", std::nullopt}; }, "consent"},
        {"supporter bound to another verified domain", false, nullptr,
         [](auto& f) {
             f.supporters.add(supporter(Supporter::Access::once, "corp.org"));
         },
         [](auto&, auto& m, auto&) { m.account = SignalMessage::AccountRef{"acct-1", "Ada", std::nullopt}; }, "consent"},
        {"supporters never over the LAN", false, nullptr,
         [](auto& f) { f.supporters.add(supporter(Supporter::Access::once)); },
         [](auto&, auto& m, auto& lan) {
             m.account = SignalMessage::AccountRef{"acct-1", "Ada", std::nullopt};
             lan = "code";
         },
         "consent"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        ControllerFixture f(row.loginWindow);
        if (!row.managed.is_null()) f.manage(row.managed);
        if (row.setUp) row.setUp(f);
        auto& host = f.start();
        auto m = request();
        std::optional<std::string> lan;
        row.make(host, m, lan);
        host.checkRequest(m, lan);
        f.clock.runUntilIdle();
        EXPECT_EQ(outcome(f), row.want);
        if (row.logged) {
            EXPECT_EQ(f.lastLogAccess(), row.logged);
        }
    }
}

TEST(RequestChecks, RefusalsCarryTheirTextsAndTheAcceptOnlyItsSid) {
    ControllerFixture f;
    f.manage(Json{{"allowFileTransfer", false}});
    auto& host = f.start();
    auto m = request();
    m.mode = "files";
    host.checkRequest(m, std::nullopt);
    auto r = *f.lastSent();
    EXPECT_EQ(*r.encode(), (Json{{"t", "reject"}, {"sid", "s1"}, {"reason", "File transfer is switched off on this computer."}, {"code", "no-files"}}));

    auto ok = request("s2");
    ok.auth = accessPasswordProof(host, host.quickPassword);
    host.checkRequest(ok, std::nullopt);
    EXPECT_EQ(*f.lastSent()->encode(), (Json{{"t", "accept"}, {"sid", "s2"}}));
    ASSERT_TRUE(host.sessionWithID("s2"));
    EXPECT_EQ(recorded(host.sessionWithID("s2")).setUpCalls.size(), 1u);
}

TEST(RequestChecks, AccessPasswordIsUsedOnce) {
    ControllerFixture f;
    auto& host = f.start();
    auto old = host.quickPassword;
    auto m = request();
    m.auth = accessPasswordProof(host, old);
    host.checkRequest(m, std::nullopt);
    EXPECT_EQ(f.lastSent()->t, "accept");
    EXPECT_NE(host.quickPassword, old);
    auto again = request("s2");
    again.auth = accessPasswordProof(host, old);
    host.checkRequest(again, std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "bad-password");
}

TEST(RequestChecks, WrongPasswordsLockTheCallerOutForTenMinutes) {
    ControllerFixture f;
    addUnattended(f);
    auto& host = f.start();
    auto password = host.quickPassword;
    for (int i = 0; i < 5; ++i) {
        auto m = request("w" + std::to_string(i));
        m.auth = unattendedProof(host, "wrong");
        host.checkRequest(m, std::nullopt);
        EXPECT_EQ(f.lastSent()->reason, "bad-password");
    }
    // Five wrong proofs draw a new access password.
    EXPECT_NE(host.quickPassword, password);
    // Even the right password is refused now, before any proof is looked at.
    auto right = request("r1");
    right.auth = unattendedProof(host, "pw");
    host.checkRequest(right, std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "locked-out");
    // Another IP is not limited; a request without a password still reaches the person.
    auto other = request("o1");
    other.ip = "198.51.100.1";
    other.auth = unattendedProof(host, "pw");
    host.checkRequest(other, std::nullopt);
    EXPECT_EQ(f.lastSent()->t, "accept");
    auto plain = request("p1");
    host.checkRequest(plain, std::nullopt);
    EXPECT_TRUE(f.panels.showing());
    f.panels.answer(ConsentPanels::Answer::dismiss);
    // 600 s later the caller may try again.
    f.clock.advance(601s);
    auto later = request("r2");
    later.auth = unattendedProof(host, "pw");
    host.checkRequest(later, std::nullopt);
    EXPECT_EQ(f.lastSent()->t, "accept");
}

TEST(RequestChecks, TwentyWrongPasswordsFromAllCallersLockEveryone) {
    ControllerFixture f;
    addUnattended(f);
    auto& host = f.start();
    for (int i = 0; i < 20; ++i) {
        auto m = request("w" + std::to_string(i));
        m.ip = "198.51.100." + std::to_string(i);
        m.auth = unattendedProof(host, "wrong");
        host.checkRequest(m, std::nullopt);
    }
    auto right = request("r");
    right.ip = "192.0.2.1";
    right.auth = unattendedProof(host, "pw");
    host.checkRequest(right, std::nullopt);
    EXPECT_EQ(f.lastSent()->reason, "locked-out");
}

TEST(RequestChecks, ScreenRecordingWait) {
    for (bool wait : {false, true}) {
        ControllerFixture f;
        f.services.screenCaptureWorks = [] { return false; };
        f.services.probeScreenAccess = [](std::function<void(bool)> answer) { answer(false); };
        auto& host = f.start();
        auto m = request();
        if (wait) m.screenWait = 1;
        host.checkRequest(m, std::nullopt);
        f.clock.runUntilIdle();
        EXPECT_EQ(outcome(f), wait ? "consent" : "reject no-screen-permission");
        if (wait) {
            f.panels.answer(ConsentPanels::Answer::accept);
            ASSERT_TRUE(host.sessionWithID("s1"));
            EXPECT_TRUE(host.sessionWithID("s1")->waitsForScreenPermission);
        }
    }
}

TEST(RequestChecks, NoteIsLoggedWithItsCutLength) {
    ControllerFixture f;
    auto& host = f.start();
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view l) { lines.emplace_back(l); });
    auto m = request();
    m.note = std::string(300, 'x') + "\nmore";
    host.checkRequest(m, std::nullopt);
    log::setObserver({});
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](auto& l) { return l.find("the request comes with a note (200 characters)") != std::string::npos; }),
              lines.end());
}

}  // namespace
}  // namespace kn
