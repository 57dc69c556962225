#pragma once
// The user's settings, looked up through four domains, highest first:
//   1. managed keys, forced by the organisation: every *.json object file in the managed folder, read at
//      start, in name order (a later file overrides an earlier one);
//   2. the argument domain: "-key value" pairs from the process arguments;
//   3. the persistent domain: one JSON object file that set() and remove() write;
//   4. registered defaults, which each owner registers at start-up.
// A file that is not a JSON object is reported once in the log and read as empty; it is left as it is
// until a value is set. Every member is safe from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/notify/notification_center.h"

namespace kn {

class UserDefaults {
public:
    // Keeps a key observer registered while it lives; destroying it or cancel() stops delivery (a call
    // already queued is dropped; a cancel from another thread waits for a running call to return).
    using Observation = NotificationCenter::Observation;

    // persistentFile: the JSON file of the persistent domain (its folder is made when first written);
    // managedFolder: where the managed *.json files are; arguments: the process arguments after the
    // program name.
    UserDefaults(std::filesystem::path persistentFile, std::filesystem::path managedFolder,
                 std::vector<std::string> arguments = {});
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The program's settings: paths::configuration()/"defaults.json", paths::managed(), and the
    // arguments given to setArguments. Made on first use.
    static UserDefaults& standard();
    // Hands the process arguments (argv[0] is skipped) to standard(); call it first thing in main.
    static void setArguments(int argc, const char* const* argv);

    // Values below every other domain. Keys of the object replace earlier registrations of the same key.
    void registerDefaults(const Json& defaults);

    // The value as the domains give it, or none.
    std::optional<Json> object(const std::string& key) const;
    // A string as it stands; a number as its text ("42", "1.5"); a boolean as "1" or "0"; else none.
    std::optional<std::string> string(const std::string& key) const;
    // A boolean as it stands; a number when not zero; a string "yes" or "true" in any case, or one that
    // reads as a number not zero. Else false.
    bool boolean(const std::string& key) const;
    // A number (a fraction is cut toward zero; out of range gives 0); a boolean as 1 or 0; a string that
    // reads wholly as a number. Else 0.
    std::int64_t integer(const std::string& key) const;
    // A number; a boolean as 1 or 0; a string that reads wholly as a number. Else 0.
    double doubleValue(const std::string& key) const;
    // An array whose items are all strings, else none.
    std::optional<std::vector<std::string>> stringArray(const std::string& key) const;
    // A JSON object, else none.
    std::optional<Json> dictionary(const std::string& key) const;

    // Sets the key in the persistent domain and writes the file. A null value removes the key. A
    // forced key keeps reading as its managed value. The value stays set in memory even when the write
    // fails; the failure is logged and returned.
    Result<void> set(const std::string& key, Json value);
    // Removes the key from the persistent domain (and writes the file when the key was there).
    Result<void> remove(const std::string& key);
    // True when a managed file sets the key.
    bool isForced(const std::string& key) const;
    // The values of the persistent domain alone: what set() wrote, without registered defaults,
    // arguments or managed values.
    Json persistentDomain() const;
    // The values the managed files force.
    Json managedDomain() const;

    // Calls the closure on the main queue after each set() or remove() of the key.
    [[nodiscard]] Observation observe(std::string key, std::function<void()> closure);

private:
    void changed(const std::string& key);
    Result<void> save();  // with mutex_ held
    void setArgumentDomain(std::vector<std::string> arguments);

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json managed_ = Json::object();
    Json arguments_ = Json::object();
    Json persistent_ = Json::object();
    Json registered_ = Json::object();
    // Changes of a key are notifications named after the key, in a centre of these defaults' own.
    std::unique_ptr<NotificationCenter> changes_;
};

}  // namespace kn
