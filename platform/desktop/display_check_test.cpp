#include "platform/desktop/display_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

namespace kn::desktop {
namespace {

// Sets an environment variable for a test's time and puts the old value back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedVariable() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

struct Case {
    const char* name;
    DisplayEnvironment environment;
    bool xOpens;                   // what opening the X display answers
    bool usable;                   // no problem expected
    std::vector<std::string> asked;  // the X displays opened
};

TEST(DisplayCheck, PluginsAndTheirDisplays) {
    const Case cases[] = {
        {"nothing set", {"", "", "", ""}, true, false, {}},
        {"X display that opens", {"", ":0", "", ""}, true, true, {":0"}},
        {"X display that does not answer", {"", ":7", "", ""}, false, false, {":7"}},
        {"Wayland session", {"", "", "wayland-0", ""}, false, true, {}},
        {"Wayland session type, X fallback", {"", ":1", "", "wayland"}, true, true, {":1"}},
        {"offscreen needs no display", {"offscreen", "", "", ""}, false, true, {}},
        {"minimal with options", {"minimal:enable_fonts", "", "", ""}, false, true, {}},
        {"xcb named, no DISPLAY, Wayland set", {"xcb", "", "wayland-0", ""}, true, false, {}},
        {"xcb with options", {"xcb:nograb", ":2", "", ""}, true, true, {":2"}},
        {"list falls back to X", {"wayland;xcb", ":3", "", ""}, true, true, {":3"}},
        {"list with nothing reachable", {"wayland;xcb", ":3", "", ""}, false, false, {":3"}},
        {"wayland named and set", {"wayland-egl", "", "wayland-1", ""}, false, true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto problem = displayProblem(c.environment, [&](const std::string& display) {
            asked.push_back(display);
            return c.xOpens;
        });
        EXPECT_EQ(!problem.has_value(), c.usable) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        if (problem) {
            EXPECT_TRUE(problem->starts_with("Kestrelon: ")) << c.name;
            EXPECT_EQ(problem->find('\n'), std::string::npos) << c.name;
            EXPECT_TRUE(problem->ends_with("which starts a virtual display.")) << c.name;
        }
    }
}

TEST(DisplayCheck, SentenceSaysWhatIsMissing) {
    auto never = [](const std::string&) { return false; };
    EXPECT_NE(displayProblem({"", "", "", ""}, never)->find("neither DISPLAY nor WAYLAND_DISPLAY is set"),
              std::string::npos);
    EXPECT_NE(displayProblem({"", ":9", "", ""}, never)->find("the display :9 cannot be opened"), std::string::npos);
    EXPECT_NE(displayProblem({"xcb", "", "wayland-0", ""}, never)->find("DISPLAY is not set"), std::string::npos);
}

TEST(DisplayCheck, PlatformArgumentBeforeTheVariable) {
    ScopedVariable platform("QT_QPA_PLATFORM", "xcb");
    const char* withArgument[] = {"kestrelon", "-serverURL", "http://127.0.0.1:1", "-platform", "offscreen"};
    EXPECT_EQ(currentDisplayEnvironment(5, withArgument).platform, "offscreen");
    const char* doubleDash[] = {"kestrelon", "--platform", "minimal"};
    EXPECT_EQ(currentDisplayEnvironment(3, doubleDash).platform, "minimal");
    const char* none[] = {"kestrelon", "-platform"};
    EXPECT_EQ(currentDisplayEnvironment(2, none).platform, "xcb");
}

TEST(DisplayCheck, DisplayThatNoServerHolds) {
    // A display number far above any that a test or a session uses: nothing listens there.
    ScopedVariable platform("QT_QPA_PLATFORM", "xcb");
    ScopedVariable display("DISPLAY", ":64999");
    const char* argv[] = {"kestrelon"};
    auto problem = displayProblem(1, argv);
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find(":64999"), std::string::npos);
}

}  // namespace
}  // namespace kn::desktop
