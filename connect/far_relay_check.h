#pragma once
// One far-relay check on the technician's side: a "direct" and a "relay" probe to the customer's
// computer, pings over both at the same moments, and one result with a sample per path, or the reason
// there is none. The host's side answers with FarRelayAnswerer (host_far_relay.h).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/far_relay_probe.h"

namespace kn {

class FarRelayCheck : public std::enable_shared_from_this<FarRelayCheck> {
public:
    struct Result {
        FarRelay::Sample direct;
        FarRelay::Sample relay;
    };
    // A result and the empty text, or none and the reason.
    using Done = std::function<void(std::optional<Result>, std::string)>;
    static constexpr auto openTimeout = std::chrono::seconds(10);

    // None when either probe cannot be made (the relay probe needs far-relay servers in the list).
    static std::shared_ptr<FarRelayCheck> create(const std::shared_ptr<webrtc::Factory>& factory,
                                                 const std::vector<IceServerConfig>& sessionServers, ControlSignal signal);
    void start(Done done);
    // "far-probe-answer" and "far-probe-ice" from the host (main queue).
    void receive(const Json& message);
    // Ends the check without calling done.
    void stop();

    const std::shared_ptr<FarRelayProbe>& directProbe() const { return direct_; }
    const std::shared_ptr<FarRelayProbe>& relayProbe() const { return relay_; }

private:
    FarRelayCheck() = default;
    void report(std::optional<Result> result, std::string why);
    void samplesArrived(std::vector<FarRelay::Sample> samples);

    std::shared_ptr<FarRelayProbe> direct_;
    std::shared_ptr<FarRelayProbe> relay_;
    std::shared_ptr<FarRelayPings> pings_;
    Done done_;
};

}  // namespace kn
