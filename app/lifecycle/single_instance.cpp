#include "app/lifecycle/single_instance.h"

#include <cerrno>

#include "platform/base/json.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

enum class HandOver { taken, nobody, failed };

HandOver handOver(const std::filesystem::path& path, const std::vector<std::string>& items) {
    auto connection = localsocket::Connection::connect(path);
    if (!connection) return connection.error().code == ECONNREFUSED || connection.error().code == ENOENT
                                ? HandOver::nobody
                                : HandOver::failed;
    auto peer = connection->peer();
    if (!peer || peer->uid != localsocket::currentUser()) return HandOver::failed;
    Json request = {{"open", items}};
    if (!connection->writeAll(request.dump() + "\n")) return HandOver::failed;
    return connection->readLine(5s) ? HandOver::taken : HandOver::failed;
}

}  // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath)
    : path_(std::move(socketPath)), queue_(dispatch::makeSerialQueue("kestrelon.app.instance")) {}

SingleInstance::~SingleInstance() {
    listener_.reset();
    if (receiver_) *receiver_ = nullptr;
}

Result<std::filesystem::path> SingleInstance::defaultSocketPath() {
    auto folder = localsocket::privateSocketFolder();
    if (!folder) return std::unexpected(folder.error());
    return *folder / "instance.sock";
}

SingleInstance::Outcome SingleInstance::claim(const std::vector<std::string>& items, Receiver receiver) {
    receiver_ = std::make_shared<Receiver>(std::move(receiver));
    for (int attempt = 0; attempt < 2; ++attempt) {
        switch (handOver(path_, items)) {
        case HandOver::taken: return Outcome::handedOver;
        case HandOver::failed: return Outcome::alone;
        case HandOver::nobody: break;
        }
        // A socket file nobody answers at is left from a copy that ended; only our own is removed.
        if (auto facts = localsocket::fileFacts(path_)) {
            if (!facts->isSocket || facts->owner != localsocket::currentUser()) return Outcome::alone;
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
        auto listener = localsocket::Listener::listen(path_, 0600, 8, queue_,
                                                      [this](localsocket::Connection c) { serve(std::move(c)); });
        if (listener) {
            listener_ = std::move(*listener);
            return Outcome::running;
        }
        // Another copy bound first: hand over to it on the next round.
        if (listener.error().code != EADDRINUSE) break;
    }
    log::line("Kestrelon: can't watch for later starts at " + path_.string());
    return Outcome::alone;
}

void SingleInstance::serve(localsocket::Connection connection) {
    auto peer = connection.peer();
    if (!peer || peer->uid != localsocket::currentUser()) return;
    auto line = connection.readLine(5s);
    if (!line) return;
    Json request = Json::parse(*line, nullptr, false);
    if (!request.is_object()) return;
    std::vector<std::string> items;
    if (auto open = request.find("open"); open != request.end() && open->is_array())
        for (auto& item : *open)
            if (item.is_string()) items.push_back(item.get<std::string>());
    connection.writeAll("{\"ok\":true}\n");
    dispatch::mainQueue().async([receiver = receiver_, items = std::move(items)]() mutable {
        if (*receiver) (*receiver)(std::move(items));
    });
}

}  // namespace kn
