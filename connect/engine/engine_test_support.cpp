#include "connect/engine/engine_test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kn::engine_test {

Bytes fromHex(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return uint8_t(c - '0');
        if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
        ADD_FAILURE() << "bad hex digit " << c;
        return 0;
    };
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

std::string toHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

nlohmann::json loadVectors(const std::string& name) {
    std::ifstream in(std::string(KN_ENGINE_TESTDATA) + "/" + name);
    if (!in) {
        ADD_FAILURE() << "missing fixture " << name;
        return nlohmann::json::object();
    }
    return nlohmann::json::parse(in);
}

}  // namespace kn::engine_test
