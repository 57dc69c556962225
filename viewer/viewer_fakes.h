#pragma once
// Fakes of the services the viewer controller calls (viewer_services.h), for tests, fuzz harnesses and
// benchmarks. Each records what it was asked; the router's consumers lock, since the router calls them
// on the delivering thread.

#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "viewer/viewer_controller.h"

namespace kn::fakes {

struct Channel final : ViewerChannel {
    explicit Channel(std::string l, bool o = true) : name(std::move(l)), open(o) {}
    std::string label() const override { return name; }
    bool isOpen() const override { return open; }
    bool send(const webrtc::DataBuffer& buffer) override {
        std::lock_guard lock(mutex);
        if (!open) return false;
        sent.push_back(buffer);
        return true;
    }
    std::uint64_t bufferedAmount() const override { return buffered; }
    std::vector<webrtc::DataBuffer> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(sent, {});
    }
    std::string name;
    std::atomic<bool> open;
    std::uint64_t buffered = 0;
    std::mutex mutex;
    std::vector<webrtc::DataBuffer> sent;
};

struct Half final : ViewerSessionHalf {
    void handleChannelMessage(ViewerController& viewer, const Json& message, const std::string& type) override {
        handled.emplace_back(type, message);
        if (type == "auth" && routeAuth) viewer.hostAuthReceived(message);
    }
    void endSession(ViewerController& viewer, const std::string& text, const std::string& code) override {
        (void)viewer;
        ended.emplace_back(text, code);
    }
    void dropConnection(ViewerController&) override { ++drops; }
    void startOwnLink(ViewerController&) override { ++ownLinkStarts; }
    bool mayUpdateCredentials(const ViewerController&) override { return credentials; }
    void installUpdate(ViewerController&, const std::string& label, bool ask) override { installs.emplace_back(label, ask); }
    void notificationReceived(ViewerController&, const std::string& name, const Json&) override { notifications.push_back(name); }
    void settingsChanged(ViewerController&) override { ++settingsChanges; }
    void ownTransportSwitched(ViewerController&, bool on) override { ownSwitches.push_back(on); }
    bool connectionLive(ViewerController&) override { return live; }
    bool live = false;
    void resetConnection(ViewerController&) override { ++resets; }
    void makeConnection(ViewerController&, const std::vector<IceServerConfig>& ice) override { made.push_back(ice); }
    void takeSignal(ViewerController&, const SignalData& data) override { signals.push_back(data); }
    void offerCheck(ViewerController&, std::uint64_t number) override { offerChecks.push_back(number); }
    void askStatus(ViewerController&) override { ++statusAsks; }
    void joinMovedCall(ViewerController&, const std::string& token, const std::string& id) override {
        moved.emplace_back(token, id);
    }
    bool meetingNotStarted(ViewerController&, const std::string&) override { return notStarted; }
    std::vector<bool> ownSwitches;
    std::vector<std::string> lost;
    std::vector<std::vector<IceServerConfig>> made;
    std::vector<SignalData> signals;
    std::vector<std::uint64_t> offerChecks;
    std::vector<std::pair<std::string, std::string>> moved;
    int resets = 0, statusAsks = 0, drops = 0;
    bool notStarted = false;

    bool routeAuth = true;
    bool credentials = false;
    std::vector<std::pair<std::string, Json>> handled;
    std::vector<std::pair<std::string, std::string>> ended;
    std::vector<std::pair<std::string, bool>> installs;
    std::vector<std::string> notifications;
    int ownLinkStarts = 0, settingsChanges = 0;
};

struct Own final : ViewerOwnLink {
    Flags flags() const override {
        std::lock_guard lock(mutex);
        return state;
    }
    bool sendInput(const std::string& bytes, bool binary, bool wantsAck, int lane) override {
        std::lock_guard lock(mutex);
        if (!state.ready || !state.peerReady || (state.holds && !state.carrying) || bytes.size() > kMaxPayload) return false;
        sent.push_back({bytes, binary, wantsAck, lane});
        return true;
    }
    std::string pathNow() const override {
        std::lock_guard lock(mutex);
        return path;
    }
    void askCarry(const std::string& message, bool binary, std::function<void()> confirmation) override {
        std::lock_guard lock(mutex);
        if (!state.ready || !state.peerReady) return;
        carryAsks.push_back({message, binary, false, 0});
        if (confirmation) confirm = std::move(confirmation);
    }
    void startCarrying() override {
        std::lock_guard lock(mutex);
        state.carrying = true;
    }
    std::pair<std::uint64_t, std::uint64_t> traffic() const override {
        std::lock_guard lock(mutex);
        return bytes;
    }
    std::pair<std::uint64_t, std::uint64_t> bytes{0, 0};  // sent, received
    struct Sent {
        std::string bytes;
        bool binary, wantsAck;
        int lane;
    };
    mutable std::mutex mutex;
    Flags state;
    std::string path = "direct";
    std::vector<Sent> sent, carryAsks;
    std::function<void()> confirm;  // the host's acknowledgement of the last carry request
};

struct Sound final : SoundSink {
    void play(const std::string& packet) override {
        std::lock_guard lock(mutex);
        packets.push_back(packet);
        thread = std::this_thread::get_id();
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return packets.size();
    }
    void setSyncClock(std::shared_ptr<SyncClock> c) override { clock = std::move(c); }
    void setGain(float g) override { gain = g; }
    void resetDecoder() override { ++resets; }
    void flush() override { ++flushes; }
    void stop() override { ++stops; }
    VoiceReception::Counts takeReception() override { return std::exchange(reception, {}); }
    float gain = 1;
    int resets = 0, flushes = 0, stops = 0;
    VoiceReception::Counts reception;
    std::mutex mutex;
    std::vector<std::string> packets;
    std::thread::id thread;
    std::shared_ptr<SyncClock> clock;
};

struct Lanes final : ScreenLanes {
    void receive(const std::string& bytes, bool) override {
        std::lock_guard lock(mutex);
        ++buffers;
        total += bytes.size();
    }
    std::mutex mutex;
    std::size_t buffers = 0, total = 0;
};

// The file channel, the tunnel pacer and the speed test: each call noted by name.
struct Probes final : FileChannel, TunnelPace, SpeedTest {
    void note(std::string what) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(what));
    }
    void answerProbe(const Json& m, ViewerChannel& c) override {
        note((m.value("t", "") == "tprobe" ? "tunnel answer on " : "file answer on ") + c.label());
    }
    void probeAnswered(const Json&) override { note("file ack"); }
    bool isJobFolder(const std::filesystem::path& folder) const override { return jobFolders.contains(folder); }
    void probeAcked(const Json&) override { note("tunnel ack"); }
    void pongReceived(const Json&) override { note("speed pong"); }
    void answerSpeedProbe(const Json&, ViewerChannel& c) override { note("speed answer on " + c.label()); }
    void speedProbeAcked(const Json&) override { note("speed ack"); }
    bool acceptLane(const std::shared_ptr<webrtc::DataChannel>& lane) override {
        note("speed lane " + lane->label());
        return takesLanes;
    }
    bool takesLanes = true;
    // The clipboard's share: what the host takes, and what was sent or asked as files.
    bool takesRichClipboard() const override { return clipRich; }
    bool takesClipboardText() const override { return clipText; }
    bool takesClipboardImages() const override { return clipImages; }
    bool sendClipboardFile(const std::string& data, const std::string& name) override {
        clipFiles.emplace_back(name, data);
        return clipFileStarts;
    }
    std::optional<std::string> sendPasteFiles(const std::vector<std::filesystem::path>& files) override {
        pastes.push_back(files);
        if (!takesPastes || files.empty()) return std::nullopt;
        return "paste-" + std::to_string(pastes.size());
    }
    void cancelReceivingIn(const std::filesystem::path& folder) override { cancelled.push_back(folder); }
    void fetchClipFiles(const std::vector<std::string>& remote, const std::filesystem::path& folder,
                        std::function<void(std::vector<std::string>)> done) override {
        fetches.emplace_back(remote, folder);
        fetchDone = std::move(done);
    }
    // One file of the remote clipboard: noted with the others; answered by the test.
    void fetchClipFile(const std::string& remote, const std::filesystem::path& folder,
                       std::function<void(std::optional<std::string>)> done) override {
        fetches.push_back({{remote}, folder});
        fileDone.push_back(std::move(done));
    }
    std::vector<std::function<void(std::optional<std::string>)>> fileDone;
    std::vector<ReceivingTransfer> receivingTransfers() const override { return transfers; }
    std::vector<ReceivingTransfer> transfers;
    bool clipRich = false, clipText = false, clipImages = false, clipFileStarts = true, takesPastes = true;
    std::vector<std::pair<std::string, std::string>> clipFiles;
    std::vector<std::vector<std::filesystem::path>> pastes;
    std::vector<std::filesystem::path> cancelled;
    std::vector<std::pair<std::vector<std::string>, std::filesystem::path>> fetches;
    std::function<void(std::vector<std::string>)> fetchDone;
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::set<std::filesystem::path> jobFolders;
};

struct Chat final : ChatModel, ChatFileReceiver {
    // ChatModel
    void setMe(const std::string& name, const std::string& role) override { me = {name, role}; }
    std::optional<std::string> sentID() const override { return sending; }
    void addIncoming(const Incoming& m) override { incoming.push_back(m); }
    std::vector<Incoming> messages() const override { return incoming; }
    void applyReaction(const std::string& emoji, const std::string& name, bool on, const std::string& id) override {
        reactions.push_back(emoji + " " + name + (on ? " on " : " off ") + id);
    }
    void attachPreview(const Json& preview, const std::string& id) override { previews.emplace_back(id, preview); }
    void setPeople(const std::vector<Person>& list) override { people = list; }
    std::vector<Incoming> incoming;
    std::vector<std::string> reactions;
    std::vector<std::pair<std::string, Json>> previews;
    std::vector<Person> people;
    bool hasMessage(const std::string& id) const override { return files.contains(id); }
    void addIncomingFile(const std::string& id, const std::optional<std::string>& name, std::int64_t size,
                         const std::string& sender, const std::optional<std::string>& role) override {
        files[id] = {name, size, sender, role};
    }
    void updateFile(const std::string& id, const std::optional<std::filesystem::path>& location, bool failed,
                    double progress) override {
        updates.push_back({id, location, failed, progress});
    }
    void sendFile(const std::string& id, const std::filesystem::path&, const Json& extra, std::function<void(Json)> send,
                  std::function<std::uint64_t()> buffered) override {
        Json piece = extra;
        piece["t"] = "chat-file";
        piece["id"] = id;
        bufferedSeen = buffered();
        send(piece);
    }
    // ChatFileReceiver: a file grows by the length of each piece's text; it is kept when it reached its size.
    std::optional<double> piece(const std::string& id, const std::string& data) override {
        auto it = open.find(id);
        if (it == open.end()) return std::nullopt;
        it->second.got += static_cast<std::int64_t>(data.size());
        if (it->second.got > it->second.size) {
            open.erase(it);
            return std::nullopt;
        }
        return it->second.size ? double(it->second.got) / double(it->second.size) : 1.0;
    }
    std::vector<std::string> dropStale() override { return std::exchange(stale, {}); }
    bool begin(const std::string& id, const std::optional<std::string>&, std::int64_t size) override {
        begun.emplace_back(id, size);
        if (size < 0) return false;
        open[id] = {size, 0};
        return true;
    }
    bool isFrom(const std::string& id) const override { return open.contains(id); }
    std::optional<std::filesystem::path> finish(const std::string& id) override {
        auto it = open.find(id);
        if (it == open.end()) return std::nullopt;
        bool complete = it->second.got == it->second.size;
        open.erase(it);
        if (!complete) return std::nullopt;
        return std::filesystem::path("/downloads") / id;
    }

    struct Incoming {
        std::optional<std::string> name;
        std::int64_t size;
        std::string sender;
        std::optional<std::string> role;
    };
    struct Update {
        std::string id;
        std::optional<std::filesystem::path> location;
        bool failed;
        double progress;
    };
    struct Open {
        std::int64_t size, got;
    };
    std::pair<std::string, std::string> me;
    std::optional<std::string> sending;
    std::map<std::string, Incoming> files;
    std::vector<Update> updates;
    std::map<std::string, Open> open;
    std::vector<std::string> stale;
    std::vector<std::pair<std::string, std::int64_t>> begun;
    std::uint64_t bufferedSeen = 0;
};

struct Notes final : Notifier, FeatureCounter {
    void fileReceived(const std::filesystem::path& file, const std::optional<std::string>& computer) override {
        received.emplace_back(file, computer);
    }
    void post(const std::string& title, const std::string& body, const std::string&) override {
        posted.emplace_back(title, body);
    }
    void remove(const std::string& identifier) override { removed.push_back(identifier); }
    void count(const std::string& feature) override { ++counted[feature]; }
    std::vector<std::string> removed;
    std::vector<std::pair<std::filesystem::path, std::optional<std::string>>> received;
    std::vector<std::pair<std::string, std::string>> posted;
    std::map<std::string, int> counted;
};

struct Recorder final : SessionRecorder {
    bool isRecording() const override { return recording; }
    bool teamRequiresRecording() const override { return teamRequires; }
    void startRecording(ViewerController&) override { recording = true; }
    void stopRecording(ViewerController&) override { recording = false; }
    bool recording = false, teamRequires = false;
};

struct Links final : SignalingLinks {
    std::unique_ptr<SignalingTransport> lanLink(const std::string& id) override {
        ++lanAsked;
        return lanKnown.contains(id) && makeLink ? makeLink() : nullptr;
    }
    std::unique_ptr<SignalingTransport> serverLink() override {
        ++serverMade;
        return makeLink ? makeLink() : nullptr;
    }
    bool lanKnowsKey(const std::string& id) override { return lanKeys.contains(id); }
    LanFacts lanFacts(const SignalingTransport&) override { return facts; }
    std::optional<std::string> lanRemoteAddress(const SignalingTransport&) override { return remoteAddress; }
    std::optional<std::string> remoteAddress;
    void forgetLanRoute(const std::string& id) override { forgotten.push_back(id); }
    std::optional<std::string> clientID(const SignalingTransport&) override { return cid; }
    void closeReporting(SignalingTransport& link, std::vector<SignalMessage> finals,
                        std::move_only_function<void(bool)> completion) override {
        reported.push_back(finals);
        link.close({}, [] {});
        if (completion) completion(serverTakes);
    }
    LanFacts facts;
    std::optional<std::string> cid;
    bool serverTakes = true;
    std::vector<std::vector<SignalMessage>> reported;
    std::vector<std::string> forgotten;
    std::function<std::unique_ptr<SignalingTransport>()> makeLink;
    std::set<std::string> lanKnown, lanKeys;
    int lanAsked = 0, serverMade = 0;
};

// Figures that count what was taken and put back.
struct Figures final : SessionFigures {
    Connection summary() const override { return running; }
    std::string trafficLogText() const override { return "none"; }
    Connection takeConnection() override { return std::exchange(running, Connection{}); }
    void putBack(const Connection& f) override {
        running = f;
        ++putBacks;
    }
    void keepPending(const std::string& sid, const Json& q) override { pending[sid] = q; }
    void dropPending(const std::string& sid) override { pending.erase(sid); }
    void countOwn(double received, double sent, bool relayed) override { own = {received, sent, relayed}; }
    void resetOwn() override { ++ownResets; }
    std::tuple<double, double, bool> own{0, 0, false};
    int ownResets = 0;
    Connection running;
    std::map<std::string, Json> pending;
    int putBacks = 0;
};

// A signalling link that keeps what is sent.
struct Link final : SignalingTransport {
    bool isOpen() const override { return open_; }
    void open() override {
        open_ = true;
        if (onOpen) onOpen();
    }
    void send(SignalMessage message) override { sent.push_back(std::move(message)); }
    void close(std::vector<SignalMessage> finals, std::move_only_function<void()> completion) override {
        for (auto& m : finals) sent.push_back(std::move(m));
        open_ = false;
        ++closes;
        if (completion) completion();
    }
    void renewSession() override {}
    std::vector<SignalMessage> sent;
    int closes = 0;
    bool open_ = false;
};

struct Group final : GroupCall {
    void setHold(bool on) override { calls.push_back(std::string("hold ") + (on ? "on" : "off")); }
    void setMuted(bool m) override { calls.push_back(std::string("mute ") + (m ? "on" : "off")); }
    void setSpeakerOff(bool off) override { calls.push_back(std::string("speaker ") + (off ? "off" : "on")); }
    void setCamera(bool on, const std::optional<std::string>& device) override {
        calls.push_back(std::string("camera ") + (on ? "on" : "off") + (device ? " " + *device : ""));
    }
    void relayChat(ViewerController&, const std::string& text, const std::optional<std::string>&,
                   const std::optional<Json>&) override {
        calls.push_back("chat " + text);
    }
    void relayReaction(ViewerController&, const std::string&, const std::string& emoji, bool) override {
        calls.push_back("reaction " + emoji);
    }
    void relayChatFile(ViewerController&, const Json& m) override { calls.push_back("file " + m.value("t", "")); }
    void relayPreview(ViewerController&, const std::string& id, const Json&) override { calls.push_back("preview " + id); }
    void handleCallMessage(ViewerController&, const Json& m) override { calls.push_back("call " + m.value("t", "")); }
    void memberHoldChanged(ViewerController&) override { calls.push_back("member hold"); }
    void shareChanged(ViewerController&) override { calls.push_back("share changed"); }
    std::optional<int> voiceCeiling() const override { return ceiling; }
    std::vector<std::string> calls;
    std::optional<int> ceiling;
};

// A video track of this side, by its name.
struct Track final : OutgoingVideo {
    explicit Track(std::string i) : name(std::move(i)) {}
    std::string id() const override { return name; }
    std::string name;
};

// The call's camera: starts at once with the error set (none: it runs).
struct Camera final : CallCamera {
    std::shared_ptr<OutgoingVideo> track() override { return own; }
    std::shared_ptr<OutgoingVideo> trackForWidth(std::optional<int> width) override {
        if (!width || *width > 1200) return own;
        if (*width <= 0) return nullptr;
        return scaled;
    }
    void start(const std::optional<std::string>&, std::function<void(std::optional<std::string>)> done) override {
        ++starts;
        done(error);
    }
    void stop() override { ++stops; }
    std::shared_ptr<OutgoingVideo> own = std::make_shared<Track>("own"), scaled = std::make_shared<Track>("scaled");
    std::optional<std::string> error;
    int starts = 0, stops = 0;
};

struct Mic final : Microphone {
    bool running() const override { return on; }
    bool processing() const override { return on && wanted; }
    bool muted() const override { return mute; }
    void setMuted(bool m) override { mute = m; }
    void setProcessingWanted(bool w) override { wanted = w; }
    std::optional<std::string> start() override {
        ++starts;
        if (error) return error;
        on = true;
        return std::nullopt;
    }
    void stop() override { on = false; }
    void setHooks(Hooks h) override { hooks = std::move(h); }
    void deliver(const std::vector<float>& samples, int) override { delivered.push_back(samples.size()); }
    void setOpus(int kbps, std::uint32_t frames) override { opus = {kbps, frames}; }
    void setExpectedLoss(int percent) override { expectedLoss = percent; }
    bool isQuiet(double) const override { return mute || quiet; }
    bool on = false, mute = false, wanted = false, quiet = false;
    std::pair<int, std::uint32_t> opus{32, 960};
    int expectedLoss = 0;
    int starts = 0;
    std::optional<std::string> error;
    Hooks hooks;
    std::vector<std::size_t> delivered;
};

// The private network's owner: the tunnel is a descriptor the test gives (or none), every completion is
// held until the test answers it.
struct VPNLinkFake final : VPNLink {
    std::string interfaceName() const override { return "tun7"; }
    void start(const std::shared_ptr<webrtc::DataChannel>&) override { ++starts; }
    void close() override { isClosed = true; }
    bool closed() const override { return isClosed; }
    int descriptor() const override { return isClosed ? -1 : fd; }
    void attachStack(std::shared_ptr<void> s, const std::vector<VPNNetwork>& n) override {
        stack = std::move(s);
        networks = n;
    }
    int fd = -1, starts = 0;
    bool isClosed = false;
    std::shared_ptr<void> stack;
    std::vector<VPNNetwork> networks;
};

struct VPN final : VPNService {
    bool ready = true;
    std::function<void(std::optional<std::string>)> installDone;
    struct Open {
        std::string local, remote;
        int mtu = 0;
        std::function<void(Opened)> done;
    };
    std::vector<Open> opens;
    std::function<bool(const std::string&)> stackWrite;
    std::function<void(const std::string&, const std::string&, std::int64_t)> stackOpen;
    std::vector<std::function<void(std::optional<std::string>)>> routesDone;
    std::vector<std::pair<std::vector<VPNNetwork>, std::function<void(std::vector<VPNNetwork>)>>> routing;
    std::vector<std::pair<std::uint32_t, int>> own;

    bool helperReady() override { return ready; }
    void installHelper(std::function<void(std::optional<std::string>)> done) override { installDone = std::move(done); }
    void openViewerTunnel(const std::string& l, const std::string& r, int mtu, std::function<void(Opened)> done) override {
        opens.push_back({l, r, mtu, std::move(done)});
    }
    std::shared_ptr<void> makeStack(std::function<bool(const std::string&)> write,
                                    std::function<void(const std::string&, const std::string&, std::int64_t)> open) override {
        stackWrite = std::move(write);
        stackOpen = std::move(open);
        return std::make_shared<int>(1);
    }
    void addNetworkRoutes(const std::vector<VPNNetwork>&, const std::shared_ptr<VPNLink>&,
                          std::function<void(std::optional<std::string>)> done) override {
        routesDone.push_back(std::move(done));
    }
    void routeNetworks(const std::vector<VPNNetwork>& networks, const std::shared_ptr<VPNLink>&,
                       std::function<void(std::vector<VPNNetwork>)> done) override {
        routing.emplace_back(networks, std::move(done));
    }
    std::vector<std::pair<std::uint32_t, int>> ownIPv4Networks() override { return own; }
    std::string helperErrorText(const std::string& error) override {
        return error.empty() ? "The VPN helper isn't installed on this computer."
                             : "The VPN helper could not open the network: " + error;
    }
};

struct HostSide final : kn::HostSide {
    struct Grant {
        std::string token, name, caller;
        std::chrono::seconds lifetime;
    };
    std::optional<std::string> registeredID() const override { return id; }
    void grantWatching(const std::string& token, const std::string& name, const std::string& caller,
                       std::chrono::seconds lifetime) override {
        grants.push_back({token, name, caller, lifetime});
    }
    std::optional<std::string> id;
    std::vector<Grant> grants;
};

// All of them, wired into one ViewerServices.
struct Everything {
    std::shared_ptr<Half> half = std::make_shared<Half>();
    std::shared_ptr<Own> own = std::make_shared<Own>();
    std::shared_ptr<Sound> audio = std::make_shared<Sound>();
    std::shared_ptr<Sound> voice = std::make_shared<Sound>();
    std::shared_ptr<Lanes> lanes = std::make_shared<Lanes>();
    std::shared_ptr<Probes> probes = std::make_shared<Probes>();
    std::shared_ptr<Chat> chat = std::make_shared<Chat>();
    std::shared_ptr<Notes> notes = std::make_shared<Notes>();
    std::shared_ptr<Links> links = std::make_shared<Links>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Figures> figures = std::make_shared<Figures>();
    std::shared_ptr<clipboard::FakeClipboard> board = std::make_shared<clipboard::FakeClipboard>();
    std::shared_ptr<Mic> mic = std::make_shared<Mic>();
    std::shared_ptr<VPN> vpn = std::make_shared<VPN>();
    std::shared_ptr<HostSide> host = std::make_shared<HostSide>();
    std::shared_ptr<std::vector<std::string>> sounds = std::make_shared<std::vector<std::string>>();

    ViewerServices services() const {
        ViewerServices s;
        s.half = half;
        s.links = links;
        s.audioPlayer = audio;
        s.customerVoice = voice;
        s.lanes = lanes;
        s.files = probes;
        s.tunnelPace = probes;
        s.speedTest = probes;
        s.chat = chat;
        s.chatFiles = chat;
        s.notifier = notes;
        s.features = notes;
        s.recorder = recorder;
        s.figures = figures;
        s.clipboard = board;
        s.microphone = mic;
        s.vpn = vpn;
        s.hostSide = host;
        s.eventSound = [sounds = sounds](const std::string& id) { sounds->push_back(id); };
        return s;
    }
};

}  // namespace kn::fakes
