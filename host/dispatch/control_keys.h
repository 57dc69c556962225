#pragma once
// Reading the keys of a technician's control message. A key that is missing, or whose value has another
// JSON kind than the one wanted, counts as absent; a value that fails its conversion (UUID, base64) or lies
// outside its bound is refused, which drops the whole message. Nothing here throws.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/json.h"
#include "platform/crypto/crypto.h"

namespace kn {

enum class ControlKind : std::uint8_t {
    string,    // a JSON string
    boolean,
    integer,   // a JSON number taken as a signed 64-bit integer
    uint16,    // a JSON number taken as an unsigned 16-bit value (ports)
    int32,     // process IDs
    number,    // a double
    uuid,      // a string that parses as a UUID; kept in its upper-case text form
    base64,    // standard base64, decoded to bytes
    strings,   // an array whose members are all strings
    integers,  // an array whose members are all integers
    objects,   // an array whose members are all objects
    object,
    tid,       // a terminal's name: 1 to 16 ASCII letters or digits
};

// What one message may carry at most, before anything is copied out of it.
inline constexpr std::size_t kMaxControlArray = 4096;
inline constexpr std::size_t kMaxTidLength = 16;

using ControlValue = std::variant<std::string, bool, std::int64_t, double, crypto::Bytes, std::vector<std::string>,
                                  std::vector<std::int64_t>, Json>;

// The values the dispatcher read for a handler, by key.
class ControlValues {
public:
    void set(std::string key, ControlValue value) { values_.insert_or_assign(std::move(key), std::move(value)); }
    bool has(std::string_view key) const { return values_.find(key) != values_.end(); }
    std::optional<std::string> string(std::string_view key) const { return get<std::string>(key); }
    std::optional<bool> boolean(std::string_view key) const { return get<bool>(key); }
    std::optional<std::int64_t> integer(std::string_view key) const { return get<std::int64_t>(key); }
    std::optional<double> number(std::string_view key) const { return get<double>(key); }
    std::optional<crypto::Bytes> bytes(std::string_view key) const { return get<crypto::Bytes>(key); }
    std::optional<std::vector<std::string>> strings(std::string_view key) const { return get<std::vector<std::string>>(key); }
    std::optional<std::vector<std::int64_t>> integers(std::string_view key) const {
        return get<std::vector<std::int64_t>>(key);
    }
    std::optional<Json> json(std::string_view key) const { return get<Json>(key); }
    std::size_t size() const { return values_.size(); }
    const std::map<std::string, ControlValue, std::less<>>& all() const { return values_; }

private:
    template <class T>
    std::optional<T> get(std::string_view key) const {
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        if (auto* v = std::get_if<T>(&it->second)) return *v;
        return std::nullopt;
    }
    std::map<std::string, ControlValue, std::less<>> values_;
};

// The result of reading one key: absent (missing or another kind), a value, or refused (a conversion
// failed or a bound was passed).
struct ControlRead {
    enum class State { absent, value, refused } state = State::absent;
    ControlValue value;
    static ControlRead absent() { return {}; }
    static ControlRead refused() { return {State::refused, {}}; }
};

ControlRead readControlKey(const Json& message, std::string_view key, ControlKind kind);

// A terminal's name when the text is one (1 to 16 ASCII letters or digits).
bool isTerminalID(std::string_view text);
// The "tid" of a terminal message; none when it is missing or not a terminal's name.
std::optional<std::string> readTerminalID(const Json& message);

// Unicode code points of UTF-8 text (ill-formed bytes count one each).
std::size_t characterCount(std::string_view text);

// Whether the text holds a line break: LF, VT, FF, CR, U+0085, U+2028 or U+2029.
bool hasLineBreak(std::string_view text);

}  // namespace kn
