#pragma once
// The tile store's own client of one remote computer behind the controller's TileClient.

#include <memory>

#include "picture/store/tile_store.h"
#include "viewer/viewer_services.h"

namespace kn {

std::shared_ptr<TileClient> storeTileClient(std::shared_ptr<TileStore::Client> client);

}  // namespace kn
