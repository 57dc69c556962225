// The Secret Service keychain against a real keyring: gnome-keyring-daemon on a private session bus that
// this test program starts, with a fresh login keyring in a private home folder, unlocked with a test
// password. Nothing here touches the user's own session bus or keyring. The program keeps no Qt header
// beside GLib's (Qt defines some of GLib's names as macros).

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/keychain/keychain.h"

extern char** environ;

namespace kn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPassword = "kn-test-keyring-password";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
constexpr const char* kSchema = "ch.halverstrand.kestrelon.GenericPassword";

struct Child {
    pid_t pid = -1;
    int in = -1;   // its standard input, when asked for
    int out = -1;  // its standard output, when asked for
};

// Starts the program (looked up in PATH) with the arguments; no shell in between.
Child spawn(const std::vector<std::string>& args, bool pipeIn, bool pipeOut) {
    Child child;
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    if ((pipeIn && ::pipe2(in, O_CLOEXEC) != 0) || (pipeOut && ::pipe2(out, O_CLOEXEC) != 0)) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (pipeIn) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    if (pipeOut) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (pipeIn) {
        ::close(in[0]);
        child.in = in[1];
    }
    if (pipeOut) {
        ::close(out[1]);
        child.out = out[0];
    }
    return child;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Runs a tool to its end with the input on its standard input; answers its exit status (-1 when it did
// not start or ended by a signal) and its output.
int run(const std::vector<std::string>& args, const std::string& input = {}, std::string* output = nullptr) {
    Child child = spawn(args, true, true);
    if (child.pid < 0) return -1;
    if (!input.empty() && ::write(child.in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        ::close(child.in);
        child.in = -1;
    }
    if (child.in >= 0) ::close(child.in);
    std::string text = readAll(child.out);
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void stop(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    // One bus and one keyring daemon for the whole program: GLib keeps its session-bus connection for the
    // life of the process, so the bus must not change between tests.
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("kn_keyring_" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        for (const char* sub : {"home", "data", "run"}) fs::create_directories(folder_ / sub);
        fs::permissions(folder_ / "run", fs::perms::owner_all, fs::perm_options::replace);
        // Only our own listening socket and no service folders: nothing is started on demand, so no
        // prompt program can turn up and an unlock request fails at once instead of waiting for a person.
        std::ofstream(folder_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir="
            << (folder_ / "run").string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
               "</policy></busconfig>\n";

        Child bus = spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork",
                           "--print-address=1"},
                          false, true);
        busPid_ = bus.pid;
        if (bus.pid < 0) return;
        std::string address;
        for (char c; ::read(bus.out, &c, 1) == 1 && c != '\n';) address.push_back(c);
        ::close(bus.out);
        if (address.empty()) return;

        // The daemon, the tools and this program all see the private bus and the private folders.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        ::setenv("HOME", (folder_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (folder_ / "run").c_str(), 1);
        ::unsetenv("GNOME_KEYRING_CONTROL");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");

        // With --unlock the daemon reads the login keyring's password from its standard input; the
        // keyring does not exist yet, so it is made with that password.
        Child keyring = spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, true, false);
        keyringPid_ = keyring.pid;
        if (keyring.pid < 0) return;
        const std::string password = kPassword;
        if (::write(keyring.in, password.data(), password.size()) != static_cast<ssize_t>(password.size())) return;
        ::close(keyring.in);

        // The daemon takes its name on the bus a moment after it starts (longer on a loaded machine).
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !keychain_ && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            keychain_ = makeSecretServiceKeychain().release();
    }

    static void TearDownTestSuite() {
        delete keychain_;
        keychain_ = nullptr;
        stop(keyringPid_);
        stop(busPid_);
        fs::remove_all(folder_);
    }

    void SetUp() override {
        ASSERT_GT(busPid_, 0) << "dbus-daemon did not start (scripts/install-deps.sh installs it)";
        ASSERT_GT(keyringPid_, 0) << "gnome-keyring-daemon did not start (scripts/install-deps.sh installs it)";
        ASSERT_NE(keychain_, nullptr) << "the keyring on the private bus does not answer";
        service_ = "ch.halverstrand.kestrelon.test-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Another program's hand on our item: the command-line tool of libsecret, with our attributes.
    static int otherProgram(const std::vector<std::string>& args, const std::string& input = {}) {
        std::vector<std::string> all = {"secret-tool"};
        all.insert(all.end(), args.begin(), args.end());
        return run(all, input);
    }

    static std::string gdbusCall(const std::string& method, const std::string& argument) {
        std::string out;
        run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
             "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service." + method, argument},
            {}, &out);
        return out;
    }

    // Unlocks the login keyring with its password, without a prompt: the daemon's own call for that,
    // over this program's connection (the session that carries the password lives as long as it).
    static bool unlockWithPassword() {
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        GVariant* opened = g_dbus_connection_call_sync(
            bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
            "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"),
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        bool unlocked = false;
        if (opened) {
            const gchar* session = nullptr;
            GVariant* ignored = nullptr;
            g_variant_get(opened, "(v&o)", &ignored, &session);
            const std::string password = kPassword;
            GVariant* secret = g_variant_new(
                "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", kCollection, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                &error);
            unlocked = reply != nullptr;
            if (reply) g_variant_unref(reply);
            g_variant_unref(ignored);
            g_variant_unref(opened);
        }
        g_clear_error(&error);
        g_object_unref(bus);
        return unlocked;
    }

    static inline fs::path folder_;
    static inline pid_t busPid_ = -1;
    static inline pid_t keyringPid_ = -1;
    static inline Keychain* keychain_ = nullptr;
    std::string service_;
};

TEST_F(SecretServiceKeychainTest, RoundTrip) {
    Keychain& keychain = *keychain_;
    const std::string binary("\x00\xff\x01 secret\n\x80", 12);
    ASSERT_TRUE(keychain.write("device-identity-p256", binary, service_));
    ASSERT_TRUE(keychain.write("account-token", "tok-1", service_));
    ASSERT_TRUE(keychain.write("account-token", "tok-2", service_));
    EXPECT_EQ(keychain.read("device-identity-p256", service_).value(), binary);
    EXPECT_EQ(keychain.read("account-token", service_).value(), "tok-2");
    EXPECT_EQ(keychain.read("account-token", service_ + ".other").value(), std::nullopt);
    EXPECT_EQ(keychain.loadAll(service_).value(),
              (std::map<std::string, std::string>{{"account-token", "tok-2"}, {"device-identity-p256", binary}}));
    ASSERT_TRUE(keychain.remove("account-token", service_));
    ASSERT_TRUE(keychain.remove("account-token", service_));  // already gone: still a success
    ASSERT_TRUE(keychain.remove("device-identity-p256", service_));
    EXPECT_TRUE(keychain.loadAll(service_).value().empty());
}

// The keyring is shared with every other program of the user: what they change is what we read next.
TEST_F(SecretServiceKeychainTest, ItemChangedByAnotherProgram) {
    Keychain& keychain = *keychain_;
    ASSERT_TRUE(keychain.write("account-token", "ours", service_));
    const std::vector<std::string> attributes = {"xdg:schema", kSchema, "service", service_, "account", "account-token"};

    std::vector<std::string> store = {"store", "--label=changed elsewhere"};
    store.insert(store.end(), attributes.begin(), attributes.end());
    ASSERT_EQ(otherProgram(store, "theirs"), 0);
    EXPECT_EQ(keychain.read("account-token", service_).value(), "theirs");
    EXPECT_EQ(keychain.loadAll(service_).value(), (std::map<std::string, std::string>{{"account-token", "theirs"}}));

    // Our write replaces their item rather than adding a second one beside it.
    ASSERT_TRUE(keychain.write("account-token", "ours again", service_));
    std::vector<std::string> search = {"secret-tool", "search", "--all"};
    search.insert(search.end(), attributes.begin(), attributes.end());
    std::string listed;
    ASSERT_EQ(run(search, {}, &listed), 0);
    std::size_t items = 0;
    for (std::size_t at = 0; (at = listed.find("[/", at)) != std::string::npos; ++at) ++items;
    EXPECT_EQ(items, 1u) << listed;
    EXPECT_EQ(keychain.read("account-token", service_).value(), "ours again");

    std::vector<std::string> clear = {"clear"};
    clear.insert(clear.end(), attributes.begin(), attributes.end());
    ASSERT_EQ(otherProgram(clear), 0);
    EXPECT_EQ(keychain.read("account-token", service_).value(), std::nullopt);
}

// Locked and not unlocked (here no prompt can be shown): every call that needs the item fails, and the
// item is still there, unchanged, once the keyring is unlocked again.
TEST_F(SecretServiceKeychainTest, LockedKeyringFailsAndLosesNothing) {
    Keychain& keychain = *keychain_;
    ASSERT_TRUE(keychain.write("account-token", "kept", service_));
    ASSERT_NE(gdbusCall("Lock", std::string("['") + kCollection + "']").find(kCollection), std::string::npos);

    auto read = keychain.read("account-token", service_);
    ASSERT_FALSE(read) << "a locked item must not read as missing";
    EXPECT_EQ(read.error().message, "the keyring is locked");
    EXPECT_EQ(keychain.loadAll(service_).error().message, "the keyring is locked");
    EXPECT_EQ(keychain.write("account-token", "new", service_).error().message, "the keyring is locked");
    EXPECT_EQ(keychain.remove("account-token", service_).error().message, "the keyring is locked");
    // An item that does not exist is still missing, locked or not.
    EXPECT_EQ(keychain.read("no-such-account", service_).value(), std::nullopt);

    ASSERT_TRUE(unlockWithPassword());
    EXPECT_EQ(keychain.read("account-token", service_).value(), "kept");
    EXPECT_EQ(keychain.loadAll(service_).value(), (std::map<std::string, std::string>{{"account-token", "kept"}}));
    ASSERT_TRUE(keychain.remove("account-token", service_));
}

}  // namespace
}  // namespace kn
