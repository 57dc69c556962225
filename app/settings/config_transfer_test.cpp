#include "app/settings/config_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/defaults/user_defaults.h"

namespace kn {
namespace {

namespace CT = ConfigTransfer;

class ConfigTransferTest : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-transfer-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override {
        std::filesystem::create_directories(dir / "managed");
        reopen();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void reopen() { defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed"); }
    void put(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }

    // Runs a Python program with the test folder as its working folder; answers its output.
    std::string python(const std::string& program) {
        put("t.py", program);
        std::string command = "cd '" + dir.string() + "' && python3 t.py 2>&1";
        std::string out;
        if (FILE* p = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
            ::pclose(p);
        }
        return out;
    }
};

TEST_F(ConfigTransferTest, WhichKeysTravel) {
    struct Case {
        const char* key;
        bool travels;
    } cases[] = {
        {"showMenuBarItem", true},     {"hostID", false},          {"unattendedPasswords", false},
        {"enrollKey", false},          {"NSWindowFrame", false},   {"AppleLanguages", false},
        {"debugCodecPieces", false},   {"WebKitCache", false},     {"com_apple_x", false},
        {"welcomeShown", false},       {"apiToken", false},        {"wifiPassword", false},
        {"teamRelaysSeen", false},     {"UpdaterLastCheck", false}, {"UpdaterAutomaticChecks", true},
        {"UpdaterAutomaticInstalls", true}, {"nsFoo", true},       {"password", true},
    };
    for (auto& c : cases) EXPECT_EQ(CT::travels(c.key), c.travels) << c.key;
}

TEST_F(ConfigTransferTest, OursReadByPlistlibAndBack) {
    (void)defaults->set("showMenuBarItem", false);
    (void)defaults->set("accessBlocklist", Json{"123456789", "10.0.0.1"});
    (void)defaults->set("sessionPriority", -3);
    (void)defaults->set("customerVoiceGain", 1.5);
    (void)defaults->set("hostToken", "secret-host-token");
    (void)defaults->set("nested", Json{{"a", Json{{"b", "ü ✓"}}}});
    defaults->registerDefaults(Json{{"preventDisplaySleep", true}});
    CT::Library library;
    library.profiles = [] { return Json::array({Json{{"id", "P1"}, {"name", "One"}}}); };
    library.scripts = [] { return Json::array(); };
    auto package = CT::Package::current(*defaults, library, "3.1", "Front desk");
    ASSERT_TRUE(package.write(dir / "out.kestrelonsettings"));
    auto out = python(R"(import plistlib, json
d = plistlib.load(open('out.kestrelonsettings', 'rb'))
print(d['format'], d['version'], d['app'], d['computer'], type(d['exported']).__name__)
print(json.dumps(d['settings'], sort_keys=True, ensure_ascii=False))
print(json.loads(d['profiles'])[0]['id'], 'scripts' in d)
)");
    EXPECT_EQ(out,
              "Kestrelon settings 1 3.1 Front desk datetime\n"
              R"({"accessBlocklist": ["123456789", "10.0.0.1"], "customerVoiceGain": 1.5, "nested": {"a": {"b": "ü ✓"}}, "sessionPriority": -3, "showMenuBarItem": false})"
              "\nP1 False\n");
    auto back = CT::Package::read(dir / "out.kestrelonsettings");
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->settings, package.settings);
    EXPECT_EQ(back->profiles, package.profiles);
    // XML dates hold whole seconds.
    EXPECT_NEAR(std::chrono::duration<double>(back->exported - package.exported).count(), 0, 1.0);
}

TEST_F(ConfigTransferTest, PlistlibsXMLAndBinaryReadByUs) {
    auto out = python(R"(import plistlib, datetime
d = {'format': 'Kestrelon settings', 'version': 2, 'app': 7,
     'exported': datetime.datetime(2025, 3, 1, 12, 0, 0),
     'settings': {'tileStoreMB': 256, 'big': -9007199254740993, 'when': datetime.datetime(2020, 1, 1),
                  'blob': b'abc', 'list': [1, 'x', b'y', True], 'hostID': '123', 'NSFoo': 1, 'rate': 0.25},
     'profiles': b'[{"id":"A"},{"id":"B"}]', 'scripts': 'not data'}
plistlib.dump(d, open('x.plist', 'wb'), fmt=plistlib.FMT_XML)
plistlib.dump(d, open('b.plist', 'wb'), fmt=plistlib.FMT_BINARY)
print('ok')
)");
    ASSERT_EQ(out, "ok\n");
    for (const char* name : {"x.plist", "b.plist"}) {
        auto p = CT::Package::read(dir / name);
        ASSERT_TRUE(p) << name << p.error().message;
        EXPECT_EQ(p->app, "");
        EXPECT_EQ(p->settings, (Json{{"tileStoreMB", 256}, {"big", -9007199254740993LL}, {"list", Json{1, "x", true}},
                                     {"rate", 0.25}}))
            << name << p->settings.dump();
        EXPECT_EQ(p->profiles.size(), 2u);
        EXPECT_TRUE(p->scripts.empty());
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(p->exported.time_since_epoch()).count();
        EXPECT_EQ(seconds, 1740830400) << name;
    }
}

TEST_F(ConfigTransferTest, FilesThatAreNoSettingsFile) {
    struct Case {
        std::string bytes;
        int code;
    } cases[] = {
        {R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><array><string>Kestrelon settings</string></array></plist>)",
         CT::notSettings},
        {R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>format</key><string>kestrelon settings</string></dict></plist>)",
         CT::notSettings},
        {R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict/></plist>)", CT::notSettings},
        {R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>format</key><integer>1</integer></dict></plist>)",
         CT::notSettings},
        {"just some text\n", CT::notPropertyList},
        {"", CT::notPropertyList},
        {"bplist00garbage", CT::notPropertyList},
    };
    for (auto& c : cases) {
        auto p = CT::Package::parse(c.bytes);
        ASSERT_FALSE(p) << c.bytes;
        EXPECT_EQ(p.error().code, c.code) << c.bytes;
        if (c.code == CT::notSettings) {
            EXPECT_EQ(p.error().message, "This isn't a Kestrelon settings file.");
        }
    }
    auto minimal = CT::Package::parse(
        R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>format</key><string>Kestrelon settings</string></dict></plist>)");
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->app.empty() && minimal->settings.empty() && minimal->profiles.empty());
    {
        std::ofstream big(dir / "big.kestrelonsettings");
        big.seekp(CT::kMaxFileSize);
        big << 'x';
    }
    auto tooBig = CT::Package::read(dir / "big.kestrelonsettings");
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error().code, CT::unreadable);
    EXPECT_EQ(CT::Package::read(dir / "missing").error().code, CT::unreadable);
}

TEST_F(ConfigTransferTest, ImportSkipsForcedKeysAndCountsChangesOnce) {
    put("managed/org.json", R"({"lockOnSessionEnd": "always"})");
    reopen();
    CT::Package package;
    package.settings = Json{{"lockOnSessionEnd", "never"}, {"showMenuBarItem", false}};
    package.profiles = Json::array({Json{{"id", "B"}, {"v", 2}}, Json{{"id", "C"}}});
    package.scripts = Json::array({Json{{"id", "S1"}, {"v", 9}}});
    Json profiles = Json::array({Json{{"id", "A"}}, Json{{"id", "B"}, {"v", 1}}});
    Json scripts = Json::array({Json{{"id", "S1"}}, Json{{"id", "S2"}}});
    int saves = 0, counted = 0, appearance = 0;
    CT::Library library{
        .profiles = [&] { return profiles; },
        .saveProfiles = [&](const Json& all, const Json&) { profiles = all, ++saves; },
        .scripts = [&] { return scripts; },
        .saveScripts = [&](const Json& all) { scripts = all; },
    };
    auto count = [&] { ++counted; };
    auto look = [&] { ++appearance; };
    EXPECT_TRUE(CT::apply(package, {}, *defaults, library, count, look));
    EXPECT_EQ(defaults->string("lockOnSessionEnd"), "always");
    EXPECT_FALSE(defaults->boolean("showMenuBarItem"));
    EXPECT_EQ(profiles, Json::parse(R"([{"id":"A"},{"id":"B","v":2},{"id":"C"}])"));
    EXPECT_EQ(scripts, Json::parse(R"([{"id":"S1","v":9},{"id":"S2"}])"));
    EXPECT_EQ(saves, 2);
    EXPECT_FALSE(CT::apply(package, {}, *defaults, library, count, look));
    EXPECT_FALSE(CT::apply(package, {.settings = false, .profiles = false, .scripts = false}, *defaults, library, count, look));
    EXPECT_EQ(counted, 3);
    EXPECT_EQ(appearance, 2);
    // Only a forced key changed: nothing counts.
    package.settings = Json{{"lockOnSessionEnd", "never"}};
    EXPECT_FALSE(CT::apply(package, {}, *defaults, library));
}

TEST_F(ConfigTransferTest, ManagedExportBecomesTheOrganisationsSettings) {
    EXPECT_FALSE(CT::managedExport(*defaults));
    (void)defaults->set("showMenuBarItem", false);
    (void)defaults->set("accessMode", "allowlist");
    (void)defaults->set("sessionPriority", 4);
    auto json = CT::managedExport(*defaults);
    ASSERT_TRUE(json);
    EXPECT_EQ(Json::parse(*json), (Json{{"showMenuBarItem", false}, {"accessMode", "allowlist"}}));
    std::filesystem::remove(dir / "defaults.json");
    put("managed/" + std::string(CT::kManagedFileName), *json);
    reopen();
    EXPECT_TRUE(defaults->isForced("accessMode"));
    EXPECT_FALSE(defaults->isForced("sessionPriority"));
    // A forced key that nothing stored is carried with its forced value.
    EXPECT_EQ(Json::parse(*CT::managedExport(*defaults)), (Json{{"showMenuBarItem", false}, {"accessMode", "allowlist"}}));
    EXPECT_EQ(CT::managedKeys().size(), 28u);
}

}  // namespace
}  // namespace kn
