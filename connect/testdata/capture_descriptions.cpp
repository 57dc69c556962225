// Makes descriptions.json: the offer and answer of two real sessions negotiated by our WebRTC layer on
// loopback, with the fingerprints the layer itself reports for each side, so that the identity tests
// run on descriptions exactly as sessions make them. Built on request only:
//   cmake --build <build> --target kn_connect_capture_descriptions
//   <build>/connect/kn_connect_capture_descriptions > connect/testdata/descriptions.json

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <cstdio>
#include <optional>

#include "platform/base/json.h"
#include "platform/webrtc/peer_connection.h"

using namespace kn;
using namespace kn::webrtc;

namespace {

template <class T>
std::optional<T> await(std::optional<T>& slot) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!slot && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return slot;
}

bool apply(PeerConnection& pc, SessionDescription d, bool local) {
    std::optional<Result<void>> done;
    auto store = [&](Result<void> r) { done = std::move(r); };
    local ? pc.setLocalDescription(std::move(d), store) : pc.setRemoteDescription(std::move(d), store);
    auto r = await(done);
    return r && *r;
}

std::optional<SessionDescription> create(PeerConnection& pc, bool offer) {
    std::optional<Result<SessionDescription>> made;
    auto store = [&](Result<SessionDescription> r) { made = std::move(r); };
    offer ? pc.createOffer({}, store) : pc.createAnswer(store);
    auto r = await(made);
    if (!r || !*r) return std::nullopt;
    return **r;
}

std::string text(const std::optional<Fingerprint>& f) { return f ? f->algorithm + " " + f->value : ""; }

// The viewer offers (it makes the "input" channel), the host answers.
std::optional<Json> session() {
    auto viewerFactory = Factory::create({.loopbackOnly = true});
    auto hostFactory = Factory::create({.loopbackOnly = true});
    if (!viewerFactory || !hostFactory) return std::nullopt;
    auto viewer = (*viewerFactory)->createPeerConnection({});
    auto host = (*hostFactory)->createPeerConnection({});
    if (!viewer || !host || !(*viewer)->createDataChannel("input")) return std::nullopt;
    auto offer = create(**viewer, true);
    if (!offer || !apply(**viewer, *offer, true) || !apply(**host, *offer, false)) return std::nullopt;
    auto answer = create(**host, false);
    if (!answer || !apply(**host, *answer, true) || !apply(**viewer, *answer, false)) return std::nullopt;
    return Json{{"offer", (*viewer)->localDescription()->sdp},
                {"answer", (*host)->localDescription()->sdp},
                {"offerFingerprint", text((*viewer)->localFingerprint())},
                {"answerFingerprint", text((*host)->localFingerprint())}};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Json sessions = Json::array();
    for (int i = 0; i < 2; ++i) {
        auto s = session();
        if (!s) {
            std::fprintf(stderr, "negotiation failed\n");
            return 1;
        }
        sessions.push_back(*s);
    }
    std::printf("%s\n", Json{{"sessions", sessions}}.dump(2).c_str());
    return 0;
}
