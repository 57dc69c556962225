#pragma once
// Two own links in one process over the real engine on loopback, for the tests and the benchmark: each
// link's signal feeds the other's handleSignal on the main queue, "own-ready" reaches markPeerReady and
// "own-carry" reaches carry. Every side has its own device key and pin store.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "connect/own/own_link.h"
#include "connect/peer_verification.h"
#include "platform/dispatch/dispatch.h"

namespace kn::own_test {

struct Side {
    std::shared_ptr<OwnLink> link;
    std::unique_ptr<PinStore> pins;
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, crypto::Bytes>> inputs;
    std::vector<crypto::Bytes> pictures, frames;
    std::vector<std::string> outcomes;
    std::vector<Json> sent;  // signalling messages this side sent
    std::atomic<int> ready{0}, looks{0}, failed{0};
    std::atomic<bool> pictureOnArrivals{true};
    std::atomic<std::uint64_t> inputBytes{0}, frameBytes{0};
    bool keepArrivals = true;

    std::vector<std::string> outcomesNow() {
        std::lock_guard g(mutex);
        return outcomes;
    }
    std::size_t inputCount() {
        std::lock_guard g(mutex);
        return inputs.size();
    }
};

class LinkPair {
public:
    // Which signalling messages the pair carries by itself; a test that orders them itself turns them off.
    bool forwardReady = true;
    bool forwardCarry = true;
    // Candidate lines are kept back (taken out of descriptions, trickles held), so that ICE finds no
    // pair until releaseCandidates().
    bool holdCandidates = false;
    Side host, viewer;

    void releaseCandidates() {
        holdCandidates = false;
        for (auto& [to, lines] : std::exchange(held_, {}))
            deliver(*to, Json{{"t", "own-cand"}, {"cand", lines}});
    }

    explicit LinkPair(std::filesystem::path folder, const ice_agent_shim* shim = nullptr) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        make(host, viewer, OwnConnection::Role::host, "123456789", "987654321", shim);
        make(viewer, host, OwnConnection::Role::viewer, "987654321", "123456789", shim);
    }
    ~LinkPair() {
        *alive_ = false;
        host.link->stop();
        viewer.link->stop();
    }

    bool start(const std::vector<IceServerConfig>& ice = {}, bool tunnel = false, bool move = false,
               bool hostHolds = false, const std::string& serverURL = "http://127.0.0.1:1") {
        host.link->serverURL = viewer.link->serverURL = serverURL;
        return host.link->start(ice, tunnel, move, hostHolds) && viewer.link->start(ice, tunnel, move, false);
    }

    // The peer's "own-ready" and "own-carry", for tests that deliver them themselves.
    static void deliver(Side& to, const Json& message) {
        std::string t = message.value("t", "");
        if (t == "own-ready")
            to.link->markPeerReady();
        else if (t == "own-carry")
            to.link->carry();
        else
            to.link->handleSignal(message);
    }

private:
    void make(Side& side, Side& peer, OwnConnection::Role role, const char* me, const char* other,
              const ice_agent_shim* shim) {
        side.pins = std::make_unique<PinStore>(folder_ / (std::string(me) + "-known-keys.json"));
        OwnConnection::Options options;
        options.deviceKey = crypto::P256PrivateKey::generate().value();
        options.pins = side.pins.get();
        options.bindAddress = "127.0.0.1";
        options.shim = shim;
        Side* s = &side;
        Side* p = &peer;
        side.link = OwnLink::make(
            role, me, other,
            [this, s, p, alive = alive_](Json message) {
                if (!*alive) return;
                {
                    std::lock_guard g(s->mutex);
                    s->sent.push_back(message);
                }
                std::string t = message.value("t", "");
                if ((t == "own-ready" && !forwardReady) || (t == "own-carry" && !forwardCarry)) return;
                if (holdCandidates && (t == "own" || t == "own-cand")) {
                    std::string text = message.value(t == "own" ? "desc" : "cand", "");
                    std::string kept, lines;
                    std::size_t from = 0;
                    while (from < text.size()) {
                        auto end = text.find('\n', from);
                        end = end == std::string::npos ? text.size() : end + 1;
                        std::string line = text.substr(from, end - from);
                        (line.starts_with("a=candidate:") ? lines : kept) += line;
                        from = end;
                    }
                    held_.emplace_back(p, lines);
                    if (t == "own-cand" && kept.empty()) return;
                    message[t == "own" ? "desc" : "cand"] = kept;  // key lines still go across
                }
                dispatch::mainQueue().async([p, alive, message = std::move(message)] {
                    if (*alive) deliver(*p, message);
                });
            },
            [s](crypto::Bytes picture) {
                s->pictureOnArrivals = s->pictureOnArrivals && !dispatch::mainQueue().isCurrent();
                std::lock_guard g(s->mutex);
                s->pictures.push_back(std::move(picture));
            },
            [s](std::uint32_t kind, crypto::Bytes bytes) {
                s->inputBytes += bytes.size();
                if (!s->keepArrivals) return;
                std::lock_guard g(s->mutex);
                s->inputs.emplace_back(kind, std::move(bytes));
            },
            std::move(options));
        side.link->onReady = [s] { ++s->ready; };
        side.link->onLook = [s] { ++s->looks; };
        side.link->onFailed = [s] { ++s->failed; };
        side.link->onOutcome = [s](std::string text) {
            std::lock_guard g(s->mutex);
            s->outcomes.push_back(std::move(text));
        };
        side.link->onFileFrame = [s](crypto::Bytes frame) {
            s->frameBytes += frame.size();
            if (!s->keepArrivals) return;
            std::lock_guard g(s->mutex);
            s->frames.push_back(std::move(frame));
        };
    }

    std::filesystem::path folder_;
    std::vector<std::pair<Side*, std::string>> held_;
    // Signalling still queued on the main queue when the pair goes is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

inline std::filesystem::path tempFolder(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() / ("own-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    return dir;
}

}  // namespace kn::own_test
