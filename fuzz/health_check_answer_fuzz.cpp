// The server's reported-health answer ("host_health") as a health check takes it.
// Input: the answer's JSON text.
// Properties: nothing throws; a found answer leaves values and a finite, positive time; an answer not
// found changes nothing; the rows of the values build with a bounded text each.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/toolbar/health_check.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto json = parsePeerJson(in.rest());
    if (json.is_discarded()) return 0;
    fuzz::Viewer v;  // the manual clock for the check's ticker
    auto check = HealthCheck::make("123456789", "Office", false, true, HealthCheck::HostApp{"0.20.300", "mac"});
    std::optional<bool> found;
    check->takeServerAnswer(json, [&](bool f) { found = f; });
    if (!found) fuzz::fail("no answer to the owner");
    if (*found) {
        if (!check->health || !check->asOf || !std::isfinite(*check->asOf) || *check->asOf <= 0) fuzz::fail("found without values");
        for (const auto& row : check->health->rows(1.7e9))
            if (row.value.size() > 4096 || row.title.size() > 64) fuzz::fail("an unbounded row");
        (void)check->ageText(1.7e9);
    } else if (check->health || check->asOf) {
        fuzz::fail("values kept from an answer not found");
    }
    check->stop();
    return 0;
}
