#include "host/permissions/lock_prompt.h"

#include <cmath>

#include "platform/log/log.h"
#include "platform/power/session_actions.h"
#include "platform/text/text.h"

namespace kn {

using namespace std::chrono_literals;

namespace {
constexpr std::uint32_t kReturn = 0xff0d, kEnter = 0xff8d, kTab = 0xff09, kBackSpace = 0xff08, kEscape = 0xff1b;

// The key's text without control characters and the private-use range of function keys.
std::string printable(std::string_view text) {
    std::string out;
    for (char32_t c : text::codePoints(text)) {
        if (c < 32 || c == 127 || (c >= 0xF700 && c <= 0xF8FF)) continue;
        char buffer[4];
        std::size_t n = 0;
        if (c < 0x80) {
            buffer[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buffer[n++] = static_cast<char>(0xC0 | (c >> 6));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buffer[n++] = static_cast<char>(0xE0 | (c >> 12));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buffer[n++] = static_cast<char>(0xF0 | (c >> 18));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        out.append(buffer, n);
    }
    return out;
}

std::string withoutLastCharacter(const std::string& text) {
    auto count = text::characterCount(text);
    return count == 0 ? std::string() : text::prefixCharacters(text, count - 1);
}
}  // namespace

std::shared_ptr<LockPrompt> LockPrompt::make(const std::string& code, bool userMayUnlock, std::string technician,
                                             pam::Accounts& accounts, uid_t uid) {
    if (code.empty() && !userMayUnlock) return nullptr;
    return std::make_shared<LockPrompt>(code, userMayUnlock, std::move(technician), accounts, uid);
}

LockPrompt::LockPrompt(std::string code, bool userMayUnlock, std::string technician, pam::Accounts& accounts, uid_t uid)
    : code_(text::toNFC(code)),
      userMayUnlock_(userMayUnlock),
      technician_(std::move(technician)),
      accounts_(accounts),
      uid_(uid),
      checks_(dispatch::makeSerialQueue("kestrelon.host.unlock")) {}

void LockPrompt::notify() {
    for (auto& observer : observers)
        if (observer) observer();
}

void LockPrompt::rearmIdle() {
    idle_.cancel();
    idle_ = dispatch::mainQueue().asyncAfter(60s, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->dismiss();
    });
}

void LockPrompt::show() {
    if (shown) return;
    shown = true;
    shownAt_ = dispatch::now();
    error.reset();
    password.clear();
    rearmIdle();
    notify();
}

void LockPrompt::dismiss() {
    if (!shown) return;
    shown = false;
    password.clear();
    error.reset();
    idle_.cancel();
    notify();
}

bool LockPrompt::handleKey(const input::GrabbedKey& key) {
    if (!shown) return false;
    rearmIdle();
    if (checking) return true;
    switch (key.keysym) {
        case kReturn:
        case kEnter: submit(); return true;
        case kTab: return true;
        case kBackSpace:
            password = withoutLastCharacter(password);
            error.reset();
            notify();
            return true;
        case kEscape:
            if (dispatch::now() - shownAt_ > 600ms) dismiss();
            return true;
        default: break;
    }
    if (key.control || key.super) return true;
    auto kept = printable(text::prefixCharacters(key.text, 8));
    if (kept.empty()) return true;
    if (text::characterCount(password) <= 255) password += kept;
    error.reset();
    notify();
    return true;
}

void LockPrompt::submit() {
    auto now = dispatch::now();
    if (blockedUntil && *blockedUntil > now) {
        auto seconds = std::chrono::duration<double>(*blockedUntil - now).count();
        error = "Too many tries – wait " + std::to_string(static_cast<long>(std::ceil(seconds))) + " seconds.";
        notify();
        return;
    }
    if (password.empty()) return;
    checking = true;
    error.reset();
    notify();
    // The check keeps the prompt alive until its outcome is applied.
    checks_->async([self = shared_from_this(), password = password, code = code_, may = userMayUnlock_] {
        auto unlock = verifyUnlock(password, code, may, self->accounts_, self->uid_);
        auto apply = [self, unlock] { self->deliver(unlock); };
        if (unlock.outcome == Outcome::wrong) dispatch::mainQueue().asyncAfter(1s, apply);
        else dispatch::mainQueue().async(apply);
    });
}

void LockPrompt::deliver(const Unlock& unlock) {
    checking = false;
    password.clear();
    if (unlock.outcome == Outcome::wrong) {
        ++failures;
        if (failures % 5 == 0) blockedUntil = dispatch::now() + 30s;
        error = "Wrong password.";
        notify();
        return;
    }
    shown = false;
    idle_.cancel();
    notify();
    if (onUnlocked) onUnlocked(unlock.outcome == Outcome::account ? std::optional(unlock.name) : std::nullopt);
}

std::string LockPrompt::personName() const {
    auto account = accounts_.byUid(uid_);
    if (!account) return {};
    return account->fullName.empty() ? account->name : account->fullName;
}

std::string LockPrompt::hint() const {
    if (code_.empty()) return "The password of " + personName() + ".";
    if (userMayUnlock_) return "The unlock password from " + technician_ + ", or the password of " + personName() + ".";
    return "The unlock password from " + technician_ + ".";
}

bool LockPrompt::constantTimeEqual(std::string_view a, std::string_view b) {
    std::size_t longer = std::max(a.size(), b.size());
    std::size_t diff = a.size() ^ b.size();
    for (std::size_t i = 0; i < longer; ++i) {
        auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0u;
        auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

LockPrompt::Unlock LockPrompt::verifyUnlock(const std::string& password, const std::string& code, bool userMayUnlock,
                                            pam::Accounts& accounts, uid_t uid) {
    if (!code.empty()) {
        if (constantTimeEqual(text::toNFC(password), code)) return {Outcome::code, {}};
        if (!userMayUnlock) return {};
    } else if (!userMayUnlock) {
        return {};
    }
    auto account = accounts.byUid(uid);
    if (!account || !accounts.verifyPassword(account->name, password)) return {};
    return {Outcome::account, account->fullName.empty() ? account->name : account->fullName};
}

void lockScreenNow() {
    if (auto locked = power::lockSession(); !locked)
        log::write("host", "the screen could not be locked (" + locked.error() + ")");
}

bool screenIsLocked() { return power::sessionLockedHint().value_or(false); }

}  // namespace kn
