#include "account/account_api.h"

#include <mutex>

#include "account/account_services.h"
#include "app/foundation/server_address_rule.h"
#include "app/version.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"
#include "platform/text/text.h"

namespace kn {
namespace {

// The token cell: unread until the first accountToken(), then absent or present for the process.
struct TokenCell {
    std::mutex mutex;
    bool read = false;
    std::optional<std::string> token;
};
TokenCell& tokenCell() {
    static TokenCell cell;
    return cell;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
        else return false;
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

AccountError accountClientError(int status, std::string message, std::optional<std::string> serverCode) {
    AccountError error;
    error.domain = "Kestrelon";
    error.code = status;
    error.httpStatus = status;
    error.message = std::move(message);
    error.serverCode = std::move(serverCode);
    return error;
}

std::string serverErrorMessage(int status) { return "Server error (" + std::to_string(status) + ")"; }

std::optional<std::string> answerCode(const AccountAnswer& answer) {
    if (answer) return std::nullopt;
    return answer.error().serverCode;
}

std::optional<std::string> accountToken() {
    auto& cell = tokenCell();
    std::lock_guard lock(cell.mutex);
    if (!cell.read) {
        // Read under the lock, so that threads asking at the same moment cause one keychain read.
        cell.read = true;
        auto item = accountKeychain().read(kAccountTokenItem);
        if (item && *item && isValidUTF8(**item))
            cell.token = **item;
        else
            cell.token.reset();
        if (!item) log::write("account", "the account token couldn't be read from the keychain: " + item.error().message);
    }
    return cell.token;
}

Result<void> storeAccountToken(const std::string& token) {
    auto written = accountKeychain().write(kAccountTokenItem, token);
    if (!written) {
        log::write("account", "the account token couldn't be saved in the keychain: " + written.error().message);
        return written;
    }
    auto& cell = tokenCell();
    std::lock_guard lock(cell.mutex);
    cell.read = true;
    cell.token = token;
    return {};
}

Result<void> removeAccountToken() {
    auto removed = accountKeychain().remove(kAccountTokenItem);
    if (!removed) log::write("account", "the account token couldn't be removed from the keychain: " + removed.error().message);
    auto& cell = tokenCell();
    std::lock_guard lock(cell.mutex);
    cell.read = true;
    cell.token.reset();
    return removed;
}

void resetAccountTokenCacheForTesting() {
    auto& cell = tokenCell();
    std::lock_guard lock(cell.mutex);
    cell.read = false;
    cell.token.reset();
}

std::optional<std::string> accountEndpoint(std::string_view path) {
    std::string base = accountServerURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string address = base + std::string(path);
    if (!isPermittedServerAddress(address)) return std::nullopt;
    return address;
}

Json accountAppFacts() { return Json{{"platform", "linux"}, {"version", kVersion}}; }

std::string digitsOnly(std::string_view input) {
    std::string out;
    for (char32_t cp : text::codePoints(input)) {
        if (!text::isNumber(cp)) continue;
        // Back to UTF-8.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kn
