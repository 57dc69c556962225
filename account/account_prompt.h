#pragma once
// The prompt that asks someone who uses the program without an account to create a free one, once the
// use is real: sessions with at least three different computers on at least three different days.
// This is the decision side: counting use, deciding when the prompt is due, holding the one open
// window, carrying out the person's answer, reading the answer of the sign-up link request and
// building the sign-up page's address. The window itself is made by the views through the makeWindow
// hook (account/ui/account_prompt_window.h), which also feed in the application's state.
//
// State is process-wide and touched on the main thread only. Nothing else in the program waits for
// the prompt or behaves differently because of it.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/account_api.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
class AccountStore;
}

namespace kn::AccountPrompt {

// User defaults (none registered; a value of another type counts as missing).
inline constexpr const char* kUseKey = "accountPromptUse";    // computer ID -> day of its latest session
inline constexpr const char* kDaysKey = "accountPromptDays";  // days with a session, in order recorded
inline constexpr const char* kNextKey = "accountPromptNext";  // seconds since 1970: no prompt before
inline constexpr const char* kOffKey = "accountPromptOff";    // true: never by itself
inline constexpr std::size_t kMaxComputers = 60;
inline constexpr std::size_t kMaxDays = 30;
inline constexpr std::chrono::seconds kSnooze{1'209'600};  // 14 days
inline constexpr std::chrono::milliseconds kShowDelay{1200};

struct Computer {
    std::string name;
    std::string id;
    friend bool operator==(const Computer&, const Computer&) = default;
};

struct Outcome {
    enum class Kind { signIn, notNow, never, sent };
    Kind kind = Kind::notNow;
    std::string email;  // signIn only: the address as typed
    static Outcome signIn(std::string email) { return {Kind::signIn, std::move(email)}; }
    static Outcome notNow() { return {Kind::notNow, {}}; }
    static Outcome never() { return {Kind::never, {}}; }
    static Outcome sent() { return {Kind::sent, {}}; }
};
// "signIn", "notNow", "never", "sent".
std::string caseName(Outcome::Kind kind);

struct LinkAnswer {
    enum class Kind { typo, failed, sent, exists, throwaway, noMail, tooMany, invalid };
    Kind kind = Kind::sent;
    std::optional<std::string> suggestion;  // typo: the address the server suggests
    std::string failure;                    // failed: the error's description
    // The text shown for the answer; none for sent.
    std::optional<std::string> message() const;
};

// The phases of a technician-side session, as far as the prompt cares.
enum class ViewerPhase { ended, connecting, waitingForConsent, connected, reconnecting };

// A window's identity, only compared, never followed.
using WindowId = const void*;

// The prompt window as the prompt drives it.
class Window {
public:
    virtual ~Window() = default;
    virtual void center() = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual bool isVisible() const = 0;
    virtual void close() = 0;
    // Set by the prompt while it holds the window: the window calls it when it is about to close
    // (by its own close button as well).
    std::function<void()> onWillClose;
};

using Done = std::function<void(Outcome)>;

struct Hooks {
    // The three hooks the application installs.
    std::function<WindowId()> mainWindow;
    std::function<std::shared_ptr<Window>(std::vector<Computer>, int days, Done)> makeWindow;
    std::function<void()> openSignIn;
    // The application's state, read by showIfDue. Empty: not active / no key window.
    std::function<bool()> applicationActive;
    std::function<WindowId()> keyWindow;
    // The phases of the open viewer sessions; empty slot or none: no session manager.
    std::function<std::optional<std::vector<ViewerPhase>>()> viewerPhases;
    // The display name of the first saved computer with this ID; none: no address book or no entry.
    std::function<std::optional<std::string>(const std::string& id)> savedComputerName;
};

// Replaces the hooks (every call).
void install(Hooks hooks);
// The key-window observer: a window became key. When it is the main window, showIfDue runs 1.2 s later.
void windowBecameKey(WindowId window);

// Counts a connected session with the computer (nothing while signed in, nothing for an empty ID).
void recordUse(const std::string& computerID);
bool due();
void showIfDue();
// On demand, without the due rules: brings an open prompt forward or opens one.
void show();
void present(std::vector<Computer> computers, int days);
void finish(Outcome outcome);

bool isOpen();
// The computers of the prompt, most recent first, and the number of recorded days.
std::vector<Computer> computers();
int dayCount();

// The address chosen with "Sign In" in the prompt, until the account pane takes it.
const std::optional<std::string>& pendingEmail();
void setPendingEmail(std::optional<std::string> email);

// The local calendar day "yyyy-MM-dd" of the moment, in the current time zone.
std::string dayText(dispatch::WallTime when);

// Sends "signup_link" for the address (trimmed of blanks and tabs) through the store, without token.
void sendSignUpLink(AccountStore& store, std::string_view email, AccountCompletion completion);
LinkAnswer linkAnswer(const AccountAnswer& result);

std::optional<std::string> signUpPageURL(std::string_view email);
void openSignUpPage(std::string_view email);

// Forgets the hooks, the window and the pending address. Tests only.
void resetForTesting();

}  // namespace kn::AccountPrompt
