// The passes kept across the program's own restart: the file against Python's reading of it, the strict
// reader, and what the next start restores.

#include "host/controller/kept_passes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "host/controller/controller_test_support.h"
#include "platform/log/log.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

struct KeptFixture : ControllerFixture {
    KeptFixture() {
        file = dir / "Kestrelon" / "PassesAfterUpdate.json";
        services.keptPassesFile = [this] { return file; };
        services.showBanner = [this](const BannerState& b) { banner.push_back(b.text); };
        services.hideBanner = [this] { banner.push_back("hidden"); };
        log::setObserver([this](std::string_view line) {
            if (line.find("Kestrelon host:") == 0 && line.find("resume") != std::string_view::npos) lines.emplace_back(line);
        });
    }
    ~KeptFixture() { log::setObserver(nullptr); }
    void write(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string read() const {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::filesystem::path file;
    std::vector<std::string> banner, lines;
};

std::string python(const std::string& script, const std::filesystem::path& file) {
    std::string command = "python3 -c '" + script + "' '" + file.string() + "' 2>&1";
    std::string out;
    if (auto* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (auto n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

HostController::ResumeGrant grant(const std::string& name, dispatch::WallTime expires, Mode mode = Mode::screen) {
    HostController::ResumeGrant g;
    g.expires = expires;
    g.technician = TechnicianIdentity::make(name, "Acme", std::nullopt, "+41 1", "a@b.c", "https://b.c");
    g.technician.verifiedCompany = "Acme AG";
    g.control = true;
    g.mode = mode;
    g.caller = "987654321";
    return g;
}

// What the quitting program writes, as Python's json and datetime read it.
TEST(KeptPasses, TheFileAsPythonReadsIt) {
    KeptFixture f;
    auto& host = f.start();
    const auto now = dispatch::wallNow();
    host.resumeGrants["RUN"] = grant("Ada", now + std::chrono::hours(24 * 365));  // a running session
    host.resumeGrants["SOON"] = grant("Bo", now + std::chrono::seconds(40), Mode::terminal);
    host.resumeGrants["GONE"] = grant("Cy", now - std::chrono::seconds(1));
    host.resumeLogIDs["RUN"] = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
    host.resumePermissions["RUN"] = SessionPermissions::none();
    host.unattendedTokens["RUN"] = "secret-key";
    host.lockedTokens.insert("SOON");
    host.quietPasses["SOON"] = std::nullopt;
    host.extraTokens["EXTRA"] = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    host.extraTokens["NOLOG"] = "";
    host.keepPassesForUpdate();
    ASSERT_TRUE(std::filesystem::exists(f.file));
    struct stat st{};
    ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(f.read().find("secret-key"), std::string::npos);
    EXPECT_EQ(f.read().find("null"), std::string::npos);
    EXPECT_EQ(*f.keychain->read("kept-pass-RUN"), std::optional<std::string>("secret-key"));

    const std::string check = R"PY(
import json, sys, datetime
d = json.load(open(sys.argv[1]))
epoch = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
saved = epoch + datetime.timedelta(seconds=d["saved"])
print(saved.isoformat())
p = {x["token"]: x for x in d["passes"]}
print(sorted(p))
print(p["RUN"]["expires"] - d["saved"], p["SOON"]["expires"] - d["saved"])
print(p["RUN"]["logID"], p["RUN"]["mode"], p["SOON"]["mode"], p["RUN"]["remoteID"], p["RUN"]["verifiedCompany"])
print(p["SOON"]["locked"], p["SOON"]["quiet"], "quiet" in p["RUN"], "updateRun" in p["SOON"], "logID" in p["SOON"])
print(d["extraWindows"])
print(p["RUN"]["permissions"]["control"])
)PY";
    EXPECT_EQ(python(check, f.file),
              "2026-01-01T00:00:00+00:00\n"
              "['RUN', 'SOON']\n"
              "300.0 40.0\n"
              "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0 screen terminal 987654321 Acme AG\n"
              "True True False False False\n"
              "{'EXTRA': 'AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE'}\n"
              "False\n");
}

// The next start: Python's file is read back, deleted, and what is still valid restored.
TEST(KeptPasses, TheNextStartRestoresWhatIsStillValid) {
    KeptFixture f;
    (void)f.keychain->write("kept-pass-A", "key-a");
    (void)f.keychain->write("kept-pass-B", "key-b");
    // Written 100 s ago (2026-01-01 minus 100 s), by Python.
    const std::string make = R"PY(
import json, sys, datetime
epoch = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
now = (datetime.datetime(2026, 1, 1, tzinfo=datetime.timezone.utc) - epoch).total_seconds()
base = {"name": "Ada", "company": "Acme", "phone": "", "email": "", "website": "", "control": True, "locked": False}
passes = [dict(base, token="A", expires=now + 200, mode="files", locked=True, logID="0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
               remoteID="987654321", permissions={"control": False}),
          dict(base, token="B", expires=now - 1, mode="screen"),
          dict(base, token="C", expires=now + 50, mode="strange", quiet=True),
          dict(base, token="D", expires=now + 900, mode="call", quiet=True, updateRun="run-7")]
json.dump({"saved": now - 100, "passes": passes, "extraWindows": {"X": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"}},
          open(sys.argv[1], "w"))
)PY";
    std::filesystem::create_directories(f.file.parent_path());
    ASSERT_EQ(python(make, f.file), "");
    auto& host = f.start();
    EXPECT_FALSE(std::filesystem::exists(f.file));
    EXPECT_FALSE(host.resumeGrants.contains("B"));
    ASSERT_TRUE(host.resumeGrants.contains("A"));
    const auto now = dispatch::wallNow();
    EXPECT_EQ(host.resumeGrants["A"].mode, Mode::files);
    EXPECT_EQ(host.resumeGrants["A"].caller, "987654321");
    EXPECT_NEAR(std::chrono::duration<double>(host.resumeGrants["A"].expires - now).count(), 200, 0.01);
    EXPECT_EQ(host.resumeGrants["C"].mode, Mode::screen);
    // A pass can never reach past 300 s, whatever the file says.
    EXPECT_NEAR(std::chrono::duration<double>(host.resumeGrants["D"].expires - now).count(), 300, 0.01);
    EXPECT_EQ(host.resumeGrants["D"].caller, "");  // no binding in the file: as before
    EXPECT_EQ(host.unattendedTokens["A"], "key-a");
    EXPECT_FALSE(host.unattendedTokens.contains("B"));
    EXPECT_FALSE(*f.keychain->read("kept-pass-A"));
    EXPECT_FALSE(*f.keychain->read("kept-pass-B"));  // taken out even though its pass had lapsed
    EXPECT_TRUE(host.lockedTokens.contains("A"));
    EXPECT_FALSE(host.resumePermissions["A"].control);
    EXPECT_EQ(host.resumeLogIDs["A"], "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    EXPECT_EQ(host.quietPasses["C"], std::nullopt);
    EXPECT_EQ(host.quietPasses["D"], std::optional<std::string>("run-7"));
    EXPECT_EQ(host.updatedPasses, std::set<std::string>{"D"});
    EXPECT_EQ(host.extraTokens["X"], "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    EXPECT_EQ(f.lines, std::vector<std::string>{
                           "Kestrelon host: 3 session(s) from before the update may resume (2 out of sight: a technician's update)"});
    // One pass is visible: the notice shows, and goes after 90 s when nobody came back.
    EXPECT_EQ(f.banner, std::vector<std::string>{"Kestrelon is updating \u2013 the session continues in a moment"});
    f.clock.advance(std::chrono::seconds(89));
    EXPECT_EQ(f.banner.size(), 1u);
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.banner.back(), "hidden");
}

TEST(KeptPasses, OldBrokenOrQuietFilesShowNothing) {
    const std::string base = R"("name":"A","company":"","phone":"","email":"","website":"","control":true,"mode":"screen")";
    // 2026-01-01 in seconds since 2001.
    const std::string now = "788918400";
    struct Case {
        std::string text;
        std::size_t passes;
        bool banner;
    };
    const std::vector<Case> cases{
        // Saved 300 s ago: nothing at all, not even the extra windows.
        {R"({"saved":788918100,"passes":[{"token":"T","expires":788918500,"locked":false,)" + base + R"(}],"extraWindows":{}})", 0, false},
        // A pass without "locked", a file without "extraWindows", a null, garbage: the whole file goes.
        {R"({"saved":)" + now + R"(,"passes":[{"token":"T","expires":788918500,)" + base + R"(}],"extraWindows":{}})", 0, false},
        {R"({"saved":)" + now + R"(,"passes":[]})", 0, false},
        {R"({"saved":)" + now + R"(,"passes":[{"token":"T","expires":788918500,"locked":false,"quiet":null,)" + base + R"(}],"extraWindows":{}})", 0, false},
        {"{\"saved\":", 0, false},
        // Only quiet passes: restored out of sight, no notice.
        {R"({"saved":)" + now + R"(,"passes":[{"token":"T","expires":788918500,"locked":false,"quiet":true,)" + base + R"(}],"extraWindows":{}})", 1, false},
    };
    for (const auto& c : cases) {
        KeptFixture f;
        f.write(c.text);
        auto& host = f.start();
        EXPECT_FALSE(std::filesystem::exists(f.file)) << c.text;
        EXPECT_EQ(host.resumeGrants.size(), c.passes) << c.text;
        EXPECT_EQ(f.banner.empty(), !c.banner) << c.text;
    }
    // Extra windows come back while the passes have all lapsed.
    KeptFixture f;
    f.write(R"({"saved":)" + now + R"(,"passes":[{"token":"T","expires":788918000,"locked":false,)" + base +
            R"(}],"extraWindows":{"X":"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"}})");
    auto& host = f.start();
    EXPECT_TRUE(host.resumeGrants.empty());
    EXPECT_TRUE(host.extraTokens.contains("X"));
    EXPECT_TRUE(f.lines.empty());
}

// A quit for an update keeps the running session's pass; a plain quit keeps nothing.
TEST(KeptPasses, OnlyAnUpdateOrARestartKeepsThem) {
    for (auto reason : {QuitReason::update, QuitReason::restartBySelf, QuitReason::userQuit}) {
        KeptFixture f;
        auto& host = f.start();
        auto s = std::make_shared<RecordingSession>("s1", TechnicianIdentity::make("Ada", "", {}, {}, {}, {}), Mode::screen, true);
        s->resumeToken = "TOK";
        host.setSessions({s});
        host.resumeGrants["TOK"] = grant("Ada", dispatch::wallNow() + std::chrono::hours(1000));
        host.endSessionsForQuit(reason, [] {});
        f.clock.runUntilIdle();
        auto decoded = decodeKeptPasses(f.read());
        if (reason == QuitReason::userQuit) {
            EXPECT_FALSE(std::filesystem::exists(f.file));
            continue;
        }
        ASSERT_TRUE(decoded) << f.read();
        ASSERT_EQ(decoded->passes.size(), 1u);
        EXPECT_EQ(decoded->passes[0].token, "TOK");
        EXPECT_LE(decoded->passes[0].expires, decoded->saved + 300);
    }
    // Nothing to keep: no file, no line.
    KeptFixture f;
    auto& host = f.start();
    EXPECT_FALSE(host.endSessionsForQuit(QuitReason::update, [] {}));
    EXPECT_FALSE(std::filesystem::exists(f.file));
}

TEST(KeptPasses, EncodeAndDecodeAgree) {
    KeptPasses kept;
    kept.saved = 12.5;
    KeptPass p;
    p.token = "T";
    p.expires = 300.25;
    p.name = "Ada \"A\"";
    p.quiet = true;
    p.updateRun = "r";
    p.permissions = Json{{"control", true}};
    p.logID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    kept.passes = {p};
    kept.extraWindows["E"] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEF";
    auto back = decodeKeptPasses(encodeKeptPasses(kept));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, kept);
    EXPECT_FALSE(decodeKeptPasses(std::string(kKeptPassesMaxBytes + 1, ' ')));
    EXPECT_FALSE(decodeKeptPasses(R"({"saved":1,"passes":[],"extraWindows":{"E":"not-a-uuid"}})"));
}

}  // namespace
}  // namespace kn::testing
