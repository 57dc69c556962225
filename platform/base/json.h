#pragma once
#include <nlohmann/json.hpp>

namespace kn {
using Json = nlohmann::json;
}
