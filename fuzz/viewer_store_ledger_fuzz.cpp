// The host's "store-ledger" answers while the viewer holds its tile summary for the codec. Input:
// answers separated by 0xFF, each one byte of time step (in 10-ms units), one byte for the channel's
// buffered amount (× 1,000 bytes) and the answer's JSON text.
// Properties: nothing throws; every chunk sent lies inside the summary, in order, 12,000 bytes at most.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "platform/crypto/base64.h"

using namespace kn;

namespace {

struct Client final : TileClient {
    std::string storeID() const override { return "fuzzstore0123456789"; }
    std::int64_t ownTiles() const override { return 3; }
    std::optional<Summary> summary() const override { return Summary{11, std::vector<std::uint8_t>(50'000, 7)}; }
    std::optional<Summary> quick() const override { return Summary{11, std::vector<std::uint8_t>(100, 1)}; }
    std::shared_ptr<TileStoreClient> decoderStore() override { return nullptr; }
    void rebuildSummaries() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Viewer v;
    auto& c = *v.viewer;
    c.session.remotePermissions = {{"tileLedger", true}};
    c.tileStoreClientReady(std::make_shared<Client>());
    c.setScreenCodec(true);
    std::int64_t next = 0;
    auto check = [&] {
        for (const auto& b : v.input->taken()) {
            auto m = Json::parse(b.data);
            if (m.value("t", "") != "codec-store" || !m.contains("at") || m["of"] != 50'000) continue;
            const auto at = m["at"].get<std::int64_t>();
            auto bytes = crypto::base64Decode(m["d"].get<std::string>());
            if (!bytes || bytes->empty() || bytes->size() > 12'000 || at + std::int64_t(bytes->size()) > 50'000)
                fuzz::fail("a chunk outside the summary");
            if (at != next) fuzz::fail("chunks out of order");
            next = at + std::int64_t(bytes->size());
        }
    };
    check();
    next = 0;  // the whole summary starts at 0 after the newest tiles' chunk
    for (int n = 0; n < 32 && !in.empty(); ++n) {
        v.clock.advance(std::chrono::milliseconds(10) * in.byte());
        v.input->buffered = std::uint64_t(in.byte()) * 1000;
        v.settle();
        check();
        auto answer = parsePeerJson(in.field());
        if (answer.is_discarded()) continue;
        c.storeLedgerAnswered(answer);
        check();
    }
    v.input->buffered = 0;
    v.clock.advance(std::chrono::seconds(2));
    v.settle();
    check();
    return 0;
}
