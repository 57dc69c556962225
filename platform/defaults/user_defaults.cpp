#include "platform/defaults/user_defaults.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {
namespace fs = std::filesystem;

namespace {

// Reads a settings file that must hold one JSON object. A missing file is an empty domain without a
// word; anything else that is not an object is said once in the log and read as empty.
Json readObjectFile(const fs::path& file, const char* what) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Json::object();
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    if (!in) {
        log::write("defaults", std::string("cannot read the ") + what + " " + file.string() + "; it is ignored");
        return Json::object();
    }
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        log::write("defaults", std::string("the ") + what + " " + file.string() +
                                   " is not a JSON object; it is read as empty and left as it is");
        return Json::object();
    }
    return parsed;
}

// A value from the command line is JSON when it reads as JSON (numbers, true/false, quoted strings,
// arrays, objects), else the text itself; "YES" and "NO" therefore stay strings.
Json argumentValue(const std::string& text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed.is_null()) return Json(text);
    return parsed;
}

// A string that holds a number and nothing else (blanks around it allowed).
std::optional<Json> numberFromText(std::string_view text) {
    auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
    const char* end = text.data() + text.size();
    std::int64_t whole = 0;
    if (auto r = std::from_chars(text.data(), end, whole); r.ec == std::errc() && r.ptr == end) return Json(whole);
    double real = 0;
    if (auto r = std::from_chars(text.data(), end, real); r.ec == std::errc() && r.ptr == end && std::isfinite(real))
        return Json(real);
    return std::nullopt;
}

std::int64_t truncated(double value) {
    // 2^63 is exact as a double; anything from there up does not fit, nor does NaN.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(value) || value >= limit || value < -limit) return 0;
    return static_cast<std::int64_t>(value);
}

std::int64_t integerOf(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) return truncated(v.get<double>());
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        if (auto n = numberFromText(v.get_ref<const std::string&>())) return integerOf(*n);
    }
    return 0;
}

double doubleOf(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_string()) {
        if (auto n = numberFromText(v.get_ref<const std::string&>())) return n->get<double>();
    }
    return 0.0;
}

}  // namespace

// ---- observation ------------------------------------------------------------------------------------

UserDefaults::Observation UserDefaults::observe(std::string key, std::function<void()> closure) {
    return changes_->observe(std::move(key), [closure = std::move(closure)](const Json&) { closure(); });
}

void UserDefaults::changed(const std::string& key) { changes_->post(key); }

// ---- domains ----------------------------------------------------------------------------------------

UserDefaults::UserDefaults(fs::path persistentFile, fs::path managedFolder, std::vector<std::string> arguments)
    : file_(std::move(persistentFile)), changes_(std::make_unique<NotificationCenter>()) {
    persistent_ = readObjectFile(file_, "settings file");

    std::vector<fs::path> managedFiles;
    std::error_code ec;
    for (fs::directory_iterator it(managedFolder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json" && it->is_regular_file(ec)) managedFiles.push_back(it->path());
    }
    std::sort(managedFiles.begin(), managedFiles.end());
    for (auto& f : managedFiles) {
        Json file = readObjectFile(f, "managed settings file");
        for (auto& [key, value] : file.items()) managed_[key] = value;
    }
    setArgumentDomain(std::move(arguments));
}

UserDefaults::~UserDefaults() = default;

void UserDefaults::setArgumentDomain(std::vector<std::string> arguments) {
    Json domain = Json::object();
    for (std::size_t i = 0; i + 1 < arguments.size();) {
        const std::string& word = arguments[i];
        if (word.size() > 1 && word[0] == '-') {
            domain[word.substr(1)] = argumentValue(arguments[i + 1]);
            i += 2;
        } else {
            ++i;
        }
    }
    std::lock_guard lock(mutex_);
    arguments_ = std::move(domain);
}

namespace {
std::mutex standardMutex;
std::vector<std::string> standardArguments;
UserDefaults* standardInstance = nullptr;
}  // namespace

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardInstance) {
        // Never destroyed: settings are read from any thread until the process ends.
        standardInstance = new UserDefaults(paths::configuration() / "defaults.json", paths::managed(), standardArguments);
    }
    return *standardInstance;
}

void UserDefaults::setArguments(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    std::lock_guard lock(standardMutex);
    if (standardInstance) standardInstance->setArgumentDomain(arguments);
    standardArguments = std::move(arguments);
}

void UserDefaults::registerDefaults(const Json& defaults) {
    if (!defaults.is_object()) return;
    std::lock_guard lock(mutex_);
    for (auto& [key, value] : defaults.items()) registered_[key] = value;
}

std::optional<Json> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    for (const Json* domain : {&managed_, &arguments_, &persistent_, &registered_}) {
        if (auto it = domain->find(key); it != domain->end()) return *it;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Whole numbers read as such ("2", not "2.0"), as number-to-text conversions usually print them.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<std::int64_t>(d));
        return v->dump();
    }
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) {
        double d = v->get<double>();
        return d != 0 && !std::isnan(d);
    }
    if (v->is_string()) {
        std::string text = v->get<std::string>();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        if (text == "yes" || text == "true") return true;
        if (auto n = numberFromText(text)) return n->get<double>() != 0;
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    return v ? integerOf(*v) : 0;
}

double UserDefaults::doubleValue(const std::string& key) const {
    auto v = object(key);
    return v ? doubleOf(*v) : 0.0;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (auto& item : *v) {
        if (!item.is_string()) return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::optional<Json> UserDefaults::dictionary(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

bool UserDefaults::isForced(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return managed_.contains(key);
}

Json UserDefaults::persistentDomain() const {
    std::lock_guard lock(mutex_);
    return persistent_;
}

Json UserDefaults::managedDomain() const {
    std::lock_guard lock(mutex_);
    return managed_;
}

Result<void> UserDefaults::set(const std::string& key, Json value) {
    if (value.is_null()) return remove(key);
    Result<void> saved;
    {
        std::lock_guard lock(mutex_);
        persistent_[key] = std::move(value);
        saved = save();
    }
    changed(key);
    return saved;
}

Result<void> UserDefaults::remove(const std::string& key) {
    Result<void> saved;
    {
        std::lock_guard lock(mutex_);
        if (persistent_.erase(key) == 0) return {};
        saved = save();
    }
    changed(key);
    return saved;
}

Result<void> UserDefaults::save() {
    auto result = paths::ensureDirectory(file_.parent_path(), 0700);
    if (result) {
        // Text that is not valid UTF-8 cannot be written as JSON; it is replaced rather than lost whole.
        std::string text = persistent_.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
        result = paths::writeAtomically(file_, text, 0600);
    }
    if (!result) log::write("defaults", "cannot save the settings: " + result.error().message);
    return result;
}

}  // namespace kn
