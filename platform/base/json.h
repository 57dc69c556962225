#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kn {

using Json = nlohmann::json;

// How deep JSON from another computer may nest. Reading is iterative, but writing a value out, copying
// and comparing it recurse once per level: a text of a few hundred kilobytes nesting 100,000 deep would
// overflow the stack there.
inline constexpr int kMaxJsonDepth = 64;

// JSON text from another computer: its value, or a discarded value when the text is not JSON or nests
// deeper than kMaxJsonDepth. Never throws.
inline Json parsePeerJson(std::string_view text) {
    bool tooDeep = false;
    Json parsed = Json::parse(
        text,
        [&tooDeep](int depth, Json::parse_event_t event, Json&) {
            // `depth` counts the containers already open around this one.
            if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
                depth >= kMaxJsonDepth)
                tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep) return Json(Json::value_t::discarded);
    return parsed;
}

}  // namespace kn
