// "codec-store" messages reach the host from the viewer. The input is a sequence of JSON texts split
// at newlines, fed to one assembler: a summary it accepts has a size and probe count it can use.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_input.h"
#include "picture/store/tile_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    kn::SummaryAssembler assembler;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        auto message = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
        if (!message.is_discarded()) {
            assembler.take(message);
            if (const auto& summary = assembler.summary()) {
                if (summary->bytes.size() < 8 || summary->bytes.size() > 8000000 || summary->probes < 1 || summary->probes > 16)
                    kn::fuzz::fail("an unusable summary was accepted");
                (void)summary->contains(12345);
            }
        }
        start = end + 1;
    }
    return 0;
}
