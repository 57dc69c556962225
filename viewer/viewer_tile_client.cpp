#include "viewer/viewer_tile_client.h"

#include "picture/store/shared_tile_store.h"

namespace kn {

namespace {

std::optional<TileClient::Summary> copied(const std::optional<TileSummary>& s) {
    if (!s) return std::nullopt;
    return TileClient::Summary{s->probes, s->bytes};
}

class StoreTileClient final : public TileClient {
public:
    explicit StoreTileClient(std::shared_ptr<TileStore::Client> client) : client_(std::move(client)) {}
    std::string storeID() const override { return client_->storeID; }
    std::int64_t ownTiles() const override { return client_->ownTiles; }
    std::optional<Summary> summary() const override { return copied(client_->summary); }
    std::optional<Summary> quick() const override { return copied(client_->quick); }
    std::shared_ptr<TileStoreClient> decoderStore() override { return std::make_shared<DecoderTileStore>(client_); }
    void rebuildSummaries() override {
        // Built on the store's queue, kept on the main queue where the client's summaries are read.
        std::weak_ptr<TileStore::Client> weak = client_;
        auto store = client_->store;
        const auto machine = client_->machine;
        store->io().async([weak, store, machine] {
            auto built = store->buildSummary(machine);
            dispatch::mainQueue().async([weak, built = std::move(built)]() mutable {
                auto c = weak.lock();
                if (!c) return;
                c->summary = std::move(built.summary);
                c->quick = std::move(built.quick);
                c->ownTiles = built.ownTiles;
            });
        });
    }

private:
    std::shared_ptr<TileStore::Client> client_;
};

}  // namespace

std::shared_ptr<TileClient> storeTileClient(std::shared_ptr<TileStore::Client> client) {
    if (!client) return nullptr;
    return std::make_shared<StoreTileClient>(std::move(client));
}

}  // namespace kn
