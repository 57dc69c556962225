#pragma once
// One picture of the screen shared by every technician who watches it: the screen is coded once, each
// coded part goes to every watcher that is not left out, the encoder sees one virtual viewer whose
// acknowledgements are the lowest frame every active watcher confirmed, a watcher that falls clearly
// behind is left out until its backlog drained, and the watchers' wishes are merged into the one
// codec's settings. Each watcher's session drives its Member like a private codec host.
//
// Threads: join, leave, the members' settings, startShared, applyOptions and the watchdog run on the
// main thread (members hop there). Viewer messages come on the receiving thread. `lock` guards the
// member list, the codec, the generation and the feedback fields; no hook or codec operation is ever
// called under it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "picture/codec/host/picture_codec.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ScreenBroadcast : public std::enable_shared_from_this<ScreenBroadcast> {
public:
    class Member;
    struct Hooks {
        std::function<void(CodecBytes)> send;
        std::function<std::int64_t()> buffered;
        std::function<void(double)> probe;
    };
    // The shared codec and its way to start the picture over for everyone.
    struct Codec {
        std::shared_ptr<ScreenCodec::PictureCodec> codec;
        std::function<void()> startOver;
    };
    using CodecMaker = std::function<Codec(Hooks)>;

    // The process-wide broadcast on this computer's screen.
    static std::shared_ptr<ScreenBroadcast> shared();
    static std::shared_ptr<ScreenBroadcast> make(CodecMaker maker);

    std::shared_ptr<Member> join(Hooks hooks);

    // Readers for tests.
    std::size_t memberCount() const;
    bool hasCodec() const;
    std::optional<std::uint8_t> generation() const;
    bool watching() const { return watchdog_.isRunning(); }

private:
    explicit ScreenBroadcast(CodecMaker maker) : maker_(std::move(maker)) {}
    friend class Member;
    using Applied = std::variant<bool, std::int64_t, double, std::string, std::vector<std::string>>;

    void leave(const std::shared_ptr<Member>& member);
    void startShared();
    void applyOptions();
    void handleViewerMessage(Member& member, CodecView bytes);
    std::optional<CodecBytes> mergedFeedback(std::uint8_t kind);  // under lock_
    ScreenCodec::ViewSizeArg mergedMaxSize(const std::vector<std::shared_ptr<Member>>& members) const;
    void sendToWatchers(const CodecBytes& part);
    std::int64_t mostBuffered();
    void probeWatcher(double value);
    void watch();
    std::vector<std::shared_ptr<Member>> snapshot(std::shared_ptr<ScreenCodec::PictureCodec>* codec = nullptr) const;
    void startOver();

    CodecMaker maker_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Member>> members_;
    std::optional<Codec> codec_;
    std::optional<std::uint8_t> generation_;
    std::map<std::uint8_t, std::uint32_t> delivered_;
    double restartedAt_ = 0;
    Member* prober_ = nullptr;
    dispatch::RepeatingTimer watchdog_;
    struct Lag {
        double at = 0;
        std::int64_t waited = 0;
        double busy = 0;
    };
    std::optional<Lag> lag_;
    std::map<std::string, Applied> applied_;
};

class ScreenBroadcast::Member final : public ScreenCodec::PictureCodec, public std::enable_shared_from_this<Member> {
public:
    struct Report {
        std::uint8_t gen = 0;
        std::uint32_t frame = 0;
    };

    void showDisplay(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, double scale) override;
    void stopPicture() override;
    void refreshExclusions(std::function<void()> completion) override;
    void setViewSize(ScreenCodec::ViewSizeArg size) override;
    std::pair<std::int64_t, double> takeLag() override;
    void probeAcked(double timestamp) override;
    void receiveViewerData(CodecView message) override;
    void noteRoundTrip(double seconds) override;
    void setLinkBits(double bitsPerSecond) override;
    void setRateCap(double bytesPerSecond) override;
    void setSlow(bool slow) override;
    void setHidden(bool hidden) override;
    void setPaused(bool paused) override;
    void setColorMode(const std::string& mode) override;
    void setOwnColors(bool own) override;
    void setLAN(bool lan) override;
    void setRelayed(bool relayed) override;
    void setLanes(bool lanes) override;
    void setOwnConnection(bool paces) override;
    void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) override;
    void setQuarters(bool on) override;
    void setScrollBack(bool) override {}
    void setLowTiles(bool on) override;
    void setBlocks(bool on) override;
    void setZstd(bool on) override;
    void setColumns(bool on) override;
    void setTopFPS(std::int64_t fps) override;
    void setStream(bool) override {}
    void setLaneThreads(bool) override {}
    void setTrains(bool) override {}
    void setIntraCodecs(const std::vector<std::string>& codecs) override;
    void setStore(bool, const std::optional<ScreenCodec::TileSummaryBytes>&) override {}
    void addStoredTiles(const ScreenCodec::StoredTileMap&) override {}
    // The broadcast keeps the viewers' stores off: the answer comes at once, with nothing.
    void storedTiles(std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)> completion) override;
    std::string captureInfo() const override;
    void sampleColors(std::vector<std::pair<double, double>> points, int radius,
                      std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)> completion) override;
    void displayWokeUp() override;
    void diagnostics(std::function<void(std::string)> completion) override;

    bool parked() const;

private:
    friend class ScreenBroadcast;
    Member(std::weak_ptr<ScreenBroadcast> group, Hooks hooks);
    // Runs the change on the main thread (queued there when called elsewhere), then merges the options.
    void change(std::function<void(Member&)> set, bool apply = true);

    std::weak_ptr<ScreenBroadcast> group_;
    Hooks hooks_;
    // Feedback, under the broadcast's lock.
    std::optional<Report> acked_, arrived_;
    double progressAt_ = 0;
    bool parked_ = false;
    double parkedAt_ = 0;
    std::int64_t parkings_ = 0;
    // Wishes, on the main thread.
    bool slow_ = false, lan_ = false, relayed_ = false, lanes_ = false, own_ = false, paused_ = false, hidden_ = false;
    std::string colors_ = "full";
    bool ownColors_ = false, quarters_ = false, lowTiles_ = false, blocks_ = false, zstd_ = false, columns_ = false;
    std::vector<std::string> intra_;
    std::optional<double> rtt_, bandwidth_, rateCap_;
    std::optional<std::uint32_t> display_;
    double scale_ = 2.0;
    ScreenCodec::ViewSizeArg maxSize_;
    bool stopped_ = false;
    std::function<std::optional<std::pair<double, double>>()> roundTrip_;
    std::int64_t topFPS_ = 60;
};

}  // namespace kn
