#include "account/account_prompt.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "account/account_services.h"
#include "account/account_store.h"
#include "account/sign_in.h"
#include "platform/defaults/user_defaults.h"
#include "platform/desktop/open_url.h"
#include "platform/log/log.h"
#include "platform/net/url.h"
#include "platform/text/localized.h"

namespace kn::AccountPrompt {
namespace {

struct State {
    Hooks hooks;
    std::shared_ptr<Window> window;
    std::optional<std::string> pendingEmail;
    dispatch::WorkItem scheduled;
};

State& state() {
    static State* s = new State();
    return *s;
}

void logLine(std::string_view sentence) { log::write("account prompt", sentence); }

std::string trimBlanksAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

bool signedIn() { return AccountStore::current() && accountToken(); }

// "accountPromptUse" as a map; anything but a dictionary of texts counts as empty.
std::map<std::string, std::string> readUse() {
    std::map<std::string, std::string> use;
    auto value = accountDefaults().dictionary(kUseKey);
    if (!value || !value->is_object()) return use;
    for (auto& [id, day] : value->items()) {
        if (!day.is_string()) return {};
        use[id] = day.get<std::string>();
    }
    return use;
}

std::vector<std::string> readDays() { return accountDefaults().stringArray(kDaysKey).value_or(std::vector<std::string>{}); }

std::optional<dispatch::WallTime> readNext() {
    auto value = accountDefaults().object(kNextKey);
    if (!value || !value->is_number()) return std::nullopt;
    return dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(
        std::chrono::duration<double>(value->get<double>())));
}

void writeNext(dispatch::WallTime when) {
    double seconds = std::chrono::duration<double>(when.time_since_epoch()).count();
    (void)accountDefaults().set(kNextKey, seconds);
}

// The entries by day, most recent first; equal days by ID, so that the order is stable.
std::vector<std::pair<std::string, std::string>> byDayNewestFirst(const std::map<std::string, std::string>& use) {
    std::vector<std::pair<std::string, std::string>> entries(use.begin(), use.end());
    std::stable_sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.second > b.second; });
    return entries;
}

// "123456789" -> "123 456 789", as computer IDs are shown.
std::string groupedID(std::string_view id) {
    std::string out;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i > 0 && i % 3 == 0) out += ' ';
        out += id[i];
    }
    return out;
}

std::string computerName(const std::string& id) {
    auto& lookup = state().hooks.savedComputerName;
    if (lookup)
        if (auto name = lookup(id)) return *name;
    return groupedID(id);
}

bool holdsPrompt(ViewerPhase phase) { return phase != ViewerPhase::ended; }

}  // namespace

std::string caseName(Outcome::Kind kind) {
    switch (kind) {
        case Outcome::Kind::signIn: return "signIn";
        case Outcome::Kind::notNow: return "notNow";
        case Outcome::Kind::never: return "never";
        case Outcome::Kind::sent: return "sent";
    }
    return {};
}

std::optional<std::string> LinkAnswer::message() const {
    switch (kind) {
        case Kind::typo: return text::localized("Please check the email address.");
        case Kind::failed: return failure;
        case Kind::sent: return std::nullopt;
        case Kind::exists: return text::localized("This address already has an account. Sign in instead?");
        case Kind::throwaway:
            return text::localized("Please use your work email address. Throwaway addresses can't sign up.");
        case Kind::noMail: return text::localized("This email address can't receive mail. Please check it.");
        case Kind::tooMany: return text::localized("Too many attempts. Please try again in an hour.");
        case Kind::invalid: return text::localized("That doesn't look like an email address.");
    }
    return std::nullopt;
}

void install(Hooks hooks) { state().hooks = std::move(hooks); }

void windowBecameKey(WindowId window) {
    auto& hooks = state().hooks;
    if (!window || !hooks.mainWindow || hooks.mainWindow() != window) return;
    state().scheduled.cancel();
    state().scheduled = dispatch::mainQueue().asyncAfter(kShowDelay, [] { showIfDue(); });
}

std::string dayText(dispatch::WallTime when) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

void recordUse(const std::string& computerID) {
    if (signedIn() || computerID.empty()) return;
    std::string today = dayText(dispatch::wallNow());

    auto use = readUse();
    use[computerID] = today;
    if (use.size() > kMaxComputers) {
        auto entries = byDayNewestFirst(use);
        for (std::size_t i = kMaxComputers; i < entries.size(); ++i) use.erase(entries[i].first);
    }
    auto days = readDays();
    if (std::find(days.begin(), days.end(), today) == days.end()) {
        days.push_back(today);
        if (days.size() > kMaxDays) days.erase(days.begin(), days.end() - kMaxDays);
    }

    Json useJson = Json::object();
    for (auto& [id, day] : use) useJson[id] = day;
    (void)accountDefaults().set(kUseKey, std::move(useJson));
    (void)accountDefaults().set(kDaysKey, days);
}

bool due() {
    if (signedIn()) return false;
    auto& defaults = accountDefaults();
    if (defaults.boolean(kOffKey)) return false;
    if (auto next = readNext(); next && *next > dispatch::wallNow()) return false;
    if (readUse().size() < 3) return false;
    return readDays().size() >= 3;
}

std::vector<Computer> computers() {
    std::vector<Computer> list;
    for (auto& [id, day] : byDayNewestFirst(readUse())) list.push_back({computerName(id), id});
    return list;
}

int dayCount() { return static_cast<int>(readDays().size()); }

bool isOpen() { return state().window != nullptr; }

void showIfDue() {
    auto& hooks = state().hooks;
    if (isOpen() || !due()) return;
    if (!hooks.applicationActive || !hooks.applicationActive()) return;
    if (!hooks.mainWindow) return;
    WindowId main = hooks.mainWindow();
    if (!main || !hooks.keyWindow || hooks.keyWindow() != main) return;
    if (hooks.viewerPhases)
        if (auto phases = hooks.viewerPhases())
            if (std::any_of(phases->begin(), phases->end(), holdsPrompt)) return;
    present(computers(), dayCount());
}

void show() {
    if (auto window = state().window) {
        window->makeKeyAndOrderFront();
        return;
    }
    present(computers(), dayCount());
}

void present(std::vector<Computer> list, int days) {
    auto& s = state();
    if (s.window || !s.hooks.makeWindow) return;
    std::size_t count = list.size();
    auto window = s.hooks.makeWindow(std::move(list), days, [](Outcome outcome) { finish(std::move(outcome)); });
    if (!window) return;
    window->center();
    s.window = window;
    window->onWillClose = [] { finish(Outcome::notNow()); };
    window->makeKeyAndOrderFront();
    logLine("shown (" + std::to_string(count) + " computers on " + std::to_string(days) + " days)");
}

void finish(Outcome outcome) {
    auto& s = state();
    if (!s.window) return;
    auto window = std::move(s.window);
    s.window = nullptr;
    window->onWillClose = nullptr;

    auto later = dispatch::wallNow() + kSnooze;
    switch (outcome.kind) {
        case Outcome::Kind::notNow:
        case Outcome::Kind::sent: writeNext(later); break;
        case Outcome::Kind::never: (void)accountDefaults().set(kOffKey, true); break;
        case Outcome::Kind::signIn:
            writeNext(later);
            s.pendingEmail = outcome.email.empty() ? std::nullopt : std::optional(outcome.email);
            dispatch::mainQueue().async([] {
                if (auto& open = state().hooks.openSignIn) open();
            });
            break;
    }
    logLine(caseName(outcome.kind));
    if (window->isVisible()) window->close();
}

const std::optional<std::string>& pendingEmail() { return state().pendingEmail; }
void setPendingEmail(std::optional<std::string> email) { state().pendingEmail = std::move(email); }

void sendSignUpLink(AccountStore& store, std::string_view email, AccountCompletion completion) {
    std::string language = accountLanguage();
    language = language.substr(0, language.find('-'));
    Json body{{"a", "signup_link"}, {"email", trimBlanksAndTabs(email)}, {"lang", language}};
    store.accountRequest(std::move(body), false, std::nullopt, 20, std::move(completion));
}

LinkAnswer linkAnswer(const AccountAnswer& result) {
    if (result) {
        logLine("link sent");
        return {LinkAnswer::Kind::sent, std::nullopt, {}};
    }
    const AccountError& error = result.error();
    const auto& code = error.serverCode;
    if (error.code == 409) return {LinkAnswer::Kind::exists, std::nullopt, {}};
    if (code == "email_typo") {
        std::string_view text = error.message;
        auto blank = text.rfind(' ');
        std::string word(blank == std::string_view::npos ? text : text.substr(blank + 1));
        auto first = word.find_first_not_of('?');
        word = first == std::string::npos ? std::string() : word.substr(first, word.find_last_not_of('?') - first + 1);
        return {LinkAnswer::Kind::typo, word, {}};
    }
    if (code == "email_disposable") return {LinkAnswer::Kind::throwaway, std::nullopt, {}};
    if (code == "email_domain") return {LinkAnswer::Kind::noMail, std::nullopt, {}};
    if (error.code == 429) return {LinkAnswer::Kind::tooMany, std::nullopt, {}};
    return {LinkAnswer::Kind::failed, std::nullopt, error.message};
}

std::optional<std::string> signUpPageURL(std::string_view email) {
    return accountWebPage("/account/?signup=1&from=app&email=" + net::percentEncode(trimBlanksAndTabs(email)));
}

void openSignUpPage(std::string_view email) {
    auto address = signUpPageURL(email);
    if (!address) return;
    logLine("sign-up page opened");
    auto& opener = accountServices().openURL;
    if (opener) {
        opener(*address);
    } else {
        desktop::openURL(*address);
    }
}

void resetForTesting() {
    auto& s = state();
    s.scheduled.cancel();
    s.hooks = Hooks{};
    if (s.window) s.window->onWillClose = nullptr;
    s.window = nullptr;
    s.pendingEmail.reset();
}

}  // namespace kn::AccountPrompt
