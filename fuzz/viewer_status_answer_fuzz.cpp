// The reader of the server's "status" answer. Input: the answer's body.
// Properties: nothing throws; the computer counts as reachable only when its ID stands in the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "viewer/viewer_controller.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body(reinterpret_cast<const char*>(data), size);
    auto answer = ViewerController::readStatusAnswer(body, "123456789");
    if (answer == ViewerController::StatusAnswer::reachable && body.find("123456789") == std::string::npos) std::abort();
    return 0;
}
