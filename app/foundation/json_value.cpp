#include "app/foundation/json_value.h"

#include <cmath>

namespace kn {
namespace {

Result<JSONValue> read(const Json& json, int depth) {
    if (depth > JSONValue::kMaxDepth) return failure("JSON nests deeper than 64 levels");
    switch (json.type()) {
    case Json::value_t::null:
        return JSONValue(nullptr);
    case Json::value_t::boolean:
        return JSONValue(json.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return JSONValue(json.get<double>());
    case Json::value_t::string:
        return JSONValue(json.get<std::string>());
    case Json::value_t::array: {
        JSONValue::Array out;
        out.reserve(json.size());
        for (auto& element : json) {
            auto v = read(element, depth + 1);
            if (!v) return v;
            out.push_back(std::move(*v));
        }
        return JSONValue(std::move(out));
    }
    case Json::value_t::object: {
        JSONValue::Object out;
        for (auto& [key, element] : json.items()) {
            auto v = read(element, depth + 1);
            if (!v) return v;
            out.emplace(key, std::move(*v));
        }
        return JSONValue(std::move(out));
    }
    default:
        return failure("not a JSON value");
    }
}

// Counts nesting outside strings so that a hostile document is refused before it is built.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSONValue::kMaxDepth + 1) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

Result<JSONValue> JSONValue::fromJson(const Json& json) { return read(json, 0); }

Result<JSONValue> JSONValue::parse(std::string_view text) {
    if (nestsTooDeep(text)) return failure("JSON nests deeper than 64 levels");
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded()) return failure("not valid JSON");
    return read(json, 0);
}

JSONValue JSONValue::fromAny(const Json& json) {
    auto v = read(json, 0);
    return v ? std::move(*v) : JSONValue(nullptr);
}

Json jsonNumber(double x) {
    if (std::isfinite(x) && std::round(x) == x && std::fabs(x) < 9e15) return static_cast<std::int64_t>(x);
    if (!std::isfinite(x)) return nullptr;
    return x;
}

Json JSONValue::toJson() const {
    switch (kind()) {
    case Kind::string:
        return *string();
    case Kind::number:
        return jsonNumber(*number());
    case Kind::boolean:
        return *boolean();
    case Kind::array: {
        Json out = Json::array();
        for (auto& v : *array()) out.push_back(v.toJson());
        return out;
    }
    case Kind::object: {
        Json out = Json::object();
        for (auto& [k, v] : *object()) out[k] = v.toJson();
        return out;
    }
    case Kind::null:
        break;
    }
    return nullptr;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::string:
        return *a.string() == *b.string();
    case JSONValue::Kind::number:
        return *a.number() == *b.number();
    case JSONValue::Kind::boolean:
        return *a.boolean() == *b.boolean();
    case JSONValue::Kind::array:
        return *a.array() == *b.array();
    case JSONValue::Kind::object:
        return *a.object() == *b.object();
    case JSONValue::Kind::null:
        return true;
    }
    return false;
}

}  // namespace kn
