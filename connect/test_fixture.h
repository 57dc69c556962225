#pragma once
// Test helper: reads a fixture that outside encoders made (testdata/make_fixtures.py).

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/compress/compress.h"

namespace kn::connect::test {

inline compress::Bytes fixture(const std::string& name) {
    std::ifstream file(std::string(KN_CONNECT_TESTDATA) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + name);
    return compress::Bytes(std::istreambuf_iterator<char>(file), {});
}

}  // namespace kn::connect::test
