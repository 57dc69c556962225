#pragma once
// One JSON value of the six kinds a peer may send, kept exactly: the open-ended facts of a computer
// travel in these and must survive being stored and sent on.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace kn {

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue>;
    enum class Kind { string, number, boolean, array, object, null };

    // Values from a peer nest at most this deep; deeper ones do not read.
    static constexpr int kMaxDepth = 64;

    JSONValue() : value_(nullptr) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    JSONValue(double n) : value_(n) {}
    JSONValue(int n) : value_(static_cast<double>(n)) {}
    JSONValue(bool b) : value_(b) {}
    JSONValue(Array a) : value_(std::move(a)) {}
    JSONValue(Object o) : value_(std::move(o)) {}
    JSONValue(std::nullptr_t) : value_(nullptr) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const double* number() const { return std::get_if<double>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Array* array() const { return std::get_if<Array>(&value_); }
    const Object* object() const { return std::get_if<Object>(&value_); }
    bool isNull() const { return kind() == Kind::null; }

    // Reads a parsed JSON value: true and false stay booleans, every number becomes a number. Fails
    // only past kMaxDepth.
    static Result<JSONValue> fromJson(const Json& json);
    // Parses JSON text from a peer; fails cleanly on bad text or nesting deeper than kMaxDepth.
    static Result<JSONValue> parse(std::string_view text);
    // Converts any parsed value and never fails: what cannot be read becomes null.
    static JSONValue fromAny(const Json& json);

    // Whole numbers below 9e15 in magnitude are written as integers, every other number as a
    // floating-point number; numbers JSON cannot express (NaN, infinities) are written as null.
    Json toJson() const;

    // Same kind and equal payload; numbers compare as doubles, so NaN equals nothing.
    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    std::variant<std::string, double, bool, Array, Object, std::nullptr_t> value_;
};

// The number as JSON: an integer when it is whole and below 9e15 in magnitude, else a double.
Json jsonNumber(double x);

}  // namespace kn
