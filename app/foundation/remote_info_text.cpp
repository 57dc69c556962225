// How a computer's facts read to a person: names, titles, model and processor texts and fact rows;
// and how this computer describes itself.

#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/foundation/localized_format.h"
#include "app/foundation/remote_info.h"
#include "app/version.h"
#include "platform/system/system_info.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"
#include "platform/text/patterns.h"
#include "platform/text/text.h"

namespace kn {
namespace {

constexpr std::array<std::string_view, 12> kGenericComputerNames = {
    "macbook pro", "macbook air", "macbook", "imac", "imac pro", "mac mini",
    "mac studio",  "mac pro",     "mac",     "localhost", "computer", "pc"};

constexpr std::array<std::string_view, 16> kGenericAccountNames = {
    "admin", "administrator", "administrateur", "administrador", "amministratore", "user", "benutzer", "utilisateur",
    "usuario", "utente", "guest", "gast", "owner", "besitzer", "default", "test"};

struct ModelFamily {
    std::string_view prefix, name;
};
constexpr std::array<ModelFamily, 7> kModelFamilyNames = {{{"MacBookPro", "MacBook Pro"},
                                                           {"MacBookAir", "MacBook Air"},
                                                           {"MacBook", "MacBook"},
                                                           {"Macmini", "Mac mini"},
                                                           {"MacPro", "Mac Pro"},
                                                           {"iMac", "iMac"},
                                                           {"iMacPro", "iMac Pro"}}};

constexpr std::array<std::string_view, 5> kModelPlaceholderTexts = {"to be filled", "system product name",
                                                                    "system manufacturer", "default string", "o.e.m."};

constexpr std::array<std::string_view, 9> kCompanyWords = {"inc.", "inc", "corporation", "corp.", "co.,",
                                                           "co.", "ltd.", "ltd", "gmbh"};

constexpr std::string_view kGenericNamePattern = "^(desktop|laptop|win|pc|user|workstation)-[a-z0-9]{4,}$";
constexpr std::string_view kTrailingNumberPattern = "[-_ ]*(\\(\\d+\\)|\\d+)$";
constexpr std::string_view kModelIdentifierPattern = "^[A-Za-z]+\\d+,\\d+$";

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view s) {
    for (auto t : table)
        if (t == s) return true;
    return false;
}

void replaceEvery(std::string& s, std::string_view what, std::string_view with) {
    for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) s.replace(at, what.size(), with);
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        auto end = s.find(' ', i);
        if (end == std::string_view::npos) end = s.size();
        if (end > i) out.emplace_back(s.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (auto& p : parts) {
        if (!out.empty()) out += separator;
        out += p;
    }
    return out;
}

const JSONValue* detail(const RemoteInfo& info, const char* key) {
    auto it = info.details.find(key);
    return it == info.details.end() ? nullptr : &it->second;
}

const std::string* stringDetail(const RemoteInfo& info, const char* key) {
    auto* v = detail(info, key);
    return v ? v->string() : nullptr;
}

const double* numberDetail(const RemoteInfo& info, const char* key) {
    auto* v = detail(info, key);
    return v ? v->number() : nullptr;
}

// A peer's number as a whole number, fraction cut off; nothing when it is not finite or out of range.
std::optional<std::int64_t> wholeNumber(double x) {
    if (!std::isfinite(x) || x >= 9.2e18 || x <= -9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(x));
}

std::string strings(const JSONValue* value) {
    if (!value || !value->array()) return {};
    std::vector<std::string> parts;
    for (auto& v : *value->array())
        if (v.string()) parts.push_back(*v.string());
    return join(parts, ", ");
}

// A peer's time as a date text; nothing for a time the clock cannot hold (beyond about 3,000 years).
std::optional<std::string> dateText(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > 1e11) return std::nullopt;
    auto when = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(secondsSince1970)));
    return text::formatDate(when, text::DateStyle::medium, text::DateStyle::short_);
}

}  // namespace

bool isGenericComputerName(std::string_view name) {
    std::string s = text::lowercased(name);
    if (s.ends_with(".local")) s.resize(s.size() - 6);
    if (text::matches(kGenericNamePattern, s)) return true;
    s = text::replaceAll(s, kTrailingNumberPattern, "");
    replaceEvery(s, "-", " ");
    replaceEvery(s, "_", " ");
    return contains(kGenericComputerNames, s);
}

std::string RemoteInfo::userLabel() const {
    if (user.empty()) return account;
    if (!account.empty() && account != user) return user + " (" + account + ")";
    return user;
}

std::string RemoteInfo::title() const {
    auto label = userLabel();
    if (label.empty()) return computer;
    return formatLocalized("%@ on %@", {label, computer});
}

std::string RemoteInfo::displayName() const {
    std::string name = text::trimHorizontalSpace(computer);
    if (!name.empty() && !isGenericComputerName(name)) return name;

    std::string person;
    for (auto* candidate : {&user, &account}) {
        std::string trimmed = text::trimHorizontalSpace(*candidate);
        if (!trimmed.empty() && !contains(kGenericAccountNames, text::lowercased(trimmed))) {
            person = trimmed;
            break;
        }
    }
    std::string machine = friendlyModelName().value_or(name);
    std::vector<std::string> parts;
    if (!person.empty()) parts.push_back(person);
    if (!machine.empty()) parts.push_back(machine);
    return join(parts, " \u2013 ");
}

std::optional<std::string> RemoteInfo::friendlyModelName() const {
    std::string source;
    if (auto* name = stringDetail(*this, "model_name")) source = *name;
    else if (auto marketing = marketingModelName(model)) source = *marketing;
    else source = model;

    source = text::trimHorizontalSpace(source);
    if (auto at = source.find(" ("); at != std::string::npos) source.resize(at);

    if (text::matches(kModelIdentifierPattern, source)) {
        std::size_t letters = 0;
        while (letters < source.size() && std::isalpha(static_cast<unsigned char>(source[letters]))) ++letters;
        std::string_view prefix(source.data(), letters);
        for (auto& family : kModelFamilyNames)
            if (family.prefix == prefix) return std::string(family.name);
        return "Mac";
    }

    std::string lower = text::lowercased(source);
    if (lower.empty()) return std::nullopt;
    for (auto placeholder : kModelPlaceholderTexts)
        if (lower.find(placeholder) != std::string::npos) return std::nullopt;

    std::vector<std::string> kept;
    for (auto& word : words(source)) {
        std::string lowerWord = text::lowercased(word);
        if (contains(kCompanyWords, lowerWord)) continue;
        if (!kept.empty() && text::lowercased(kept.back()) == lowerWord) continue;
        if (text::characterCount(word) > 3 && text::isAllUppercaseLetters(word)) kept.push_back(text::capitalized(word));
        else kept.push_back(word);
    }
    if (kept.empty()) return std::nullopt;
    return join(kept, " ");
}

std::optional<std::string> RemoteInfo::processorLabel() const {
    auto* cpu = stringDetail(*this, "cpu");
    if (!cpu) return std::nullopt;
    std::string s = *cpu;
    for (auto mark : {"(R)", "(TM)", "(r)", "(tm)"}) replaceEvery(s, mark, "");
    s = join(words(s), " ");
    if (s.empty()) return std::nullopt;
    std::int64_t cores = 0;
    if (auto* n = numberDetail(*this, "cores")) cores = wholeNumber(*n).value_or(0);
    if (cores > 0) return formatLocalized("%@ \u00b7 %@ cores", {s, std::to_string(cores)});
    return s;
}

std::optional<std::string> RemoteInfo::memoryLabel() const {
    auto* memory = numberDetail(*this, "memory");
    if (!memory || !(*memory > 0)) return std::nullopt;
    auto bytes = wholeNumber(*memory);
    if (!bytes) return std::nullopt;
    return text::formatByteCount(*bytes, text::ByteCountStyle::memory);
}

std::vector<std::pair<std::string, std::string>> RemoteInfo::detailLines() const {
    std::vector<std::pair<std::string, std::string>> rows;
    auto add = [&](const char* label, std::string value) { rows.emplace_back(text::localized(label), std::move(value)); };

    if (auto p = processorLabel()) add("Processor", *p);
    if (auto m = memoryLabel()) add("Memory", *m);
    auto* free = numberDetail(*this, "disk_free");
    auto* total = numberDetail(*this, "disk_total");
    if (free && total) {
        auto f = wholeNumber(*free), t = wholeNumber(*total);
        if (f && t) {
            std::string sizes = formatLocalized("%@ free of %@", {text::formatByteCount(*f), text::formatByteCount(*t)});
            if (auto* name = stringDetail(*this, "disk_name")) add("Startup disk", *name + " \u00b7 " + sizes);
            else add("Startup disk", sizes);
        }
    }
    if (auto* serial = stringDetail(*this, "serial")) add("Serial number", *serial);
    if (auto ips = strings(detail(*this, "ip")); !ips.empty()) add("IP address", ips);
    if (auto screens = strings(detail(*this, "screens")); !screens.empty()) add("Displays", screens);
    if (auto* battery = numberDetail(*this, "battery"))
        if (auto percent = wholeNumber(*battery)) add("Battery", std::to_string(*percent) + " %");
    if (auto* boot = numberDetail(*this, "boot_time"))
        if (auto date = dateText(*boot)) add("Started", *date);
    if (auto* version = stringDetail(*this, "app_version")) add("Kestrelon version", *version);
    if (auto* collected = numberDetail(*this, "collected"))
        if (auto date = dateText(*collected)) add("As of", *date);
    return rows;
}

RemoteInfo RemoteInfo::local() {
    system::SystemInfo system;
    RemoteInfo info;
    info.computer = system.computerName();
    if (info.computer.empty()) info.computer = "Linux";
    info.account = system.processUserName();
    if (system.sessionOnConsole())
        if (auto console = system.consoleUser(); console && !console->atLoginScreen) info.account = console->name;
    info.user = system.fullName(info.account);
    info.os = system.osPrettyName();
    info.model = system.hardwareModel();
    return info;
}

std::map<std::string, JSONValue> RemoteInfo::localDetails() {
    system::SystemInfo system;
    std::map<std::string, JSONValue> d;
    d["platform"] = "linux";
    d["app_version"] = kVersion;
    if (auto cpu = system.cpuBrand(); !cpu.empty()) d["cpu"] = cpu;
    if (int cores = system.coreCount(); cores > 0) d["cores"] = cores;
    if (auto memory = system.memoryBytes()) d["memory"] = static_cast<double>(*memory);
    if (auto disk = system.rootDiskSpace()) {
        d["disk_free"] = static_cast<double>(disk->free);
        d["disk_total"] = static_cast<double>(disk->total);
    }
    if (auto serial = system.serialNumber(); !serial.empty()) d["serial"] = serial;
    JSONValue::Array ips;
    for (auto& ip : system.ipAddresses()) ips.emplace_back(ip);
    if (!ips.empty()) d["ip"] = std::move(ips);
    if (auto battery = system.batteryPercent()) d["battery"] = *battery;
    if (auto boot = system.bootTime()) d["boot_time"] = static_cast<double>(*boot);
    d["collected"] = std::floor(std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    return d;
}

}  // namespace kn
