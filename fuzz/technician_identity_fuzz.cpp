// A connection request's technician fields come from the server as the technician's app sent them:
// six text fields split at 0xFF (name, company, portrait, phone, e-mail, website), then the note.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/controller/technician_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    std::string fields[6];
    for (auto& f : fields) f = std::string(input.field());
    auto t = kn::TechnicianIdentity::make(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
    if (t.name.empty()) kn::fuzz::fail("an identity without a name");
    if (kn::charCount(t.name) > 64 && t.name != "IT Support") kn::fuzz::fail("a name longer than 64 characters");
    if (kn::charCount(t.company) > 80 || kn::charCount(t.phone) > 40 || kn::charCount(t.email) > 120 ||
        kn::charCount(t.website) > 120)
        kn::fuzz::fail("a field longer than its bound");
    if (t.avatar && t.avatar->size() > 266'668) kn::fuzz::fail("a portrait beyond its bound");
    auto note = kn::oneLineNote(std::string(input.rest()));
    if (kn::charCount(note) > 200) kn::fuzz::fail("a note longer than 200 characters");
    for (char c : note)
        if (c == '\n' || c == '\r') kn::fuzz::fail("a note with a line break");
    (void)t.displayName();
    (void)t.contactLines();
    return 0;
}
