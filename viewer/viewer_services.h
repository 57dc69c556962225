#pragma once
// What the viewer controller calls of the services around it, one small interface each. Most of them
// belong to other parts of the program (the other half of the controller, the own transport, chat, the
// file channel, tunnels, sound players, the screen lanes, the desktop notifications); each stands here
// as the few calls the controller makes, so that the controller builds and is tested against fakes
// (viewer_fakes.h) until the real one is wired in.
//
// Threads: the router calls SoundSink, ScreenLanes, FileChannel::answerProbe/probeAnswered,
// TunnelPace and SpeedTest on the thread that delivered the buffer; they must accept that. Everything
// else is called on the main queue.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connect/peer_verification.h"
#include "connect/signaling_client.h"
#include "media/voice/voice_reception.h"
#include "picture/codec/decoder/screen_codec_decoder.h"
#include "platform/base/json.h"
#include "platform/clipboard/clipboard.h"
#include "platform/webrtc/peer_connection.h"
#include "viewer/viewer_channel.h"

namespace kn {

class ViewerController;
class VPNService;

// The other half of the controller: the in-session message handler and the connection paths that
// this half hands over to.
class ViewerSessionHalf {
public:
    virtual ~ViewerSessionHalf() = default;
    // Every control message the router does not handle itself, on the main queue, in arrival order.
    virtual void handleChannelMessage(ViewerController& viewer, const Json& message, const std::string& type) = 0;
    // The session ends with the end text and code: this half's teardown (the carried call handed back,
    // the clipboard watch, the tunnels). Called by ViewerController::endSession before the "bye" leaves.
    virtual void endSession(ViewerController& viewer, const std::string& text, const std::string& code) = 0;
    // Tears the current connection down (the session goes on).
    virtual void dropConnection(ViewerController&) {}
    // The host proved itself: the own link may begin.
    virtual void startOwnLink(ViewerController& viewer) = 0;
    // Whether the technician may give the remote computer's administrator credentials for updates.
    virtual bool mayUpdateCredentials(const ViewerController& viewer) = 0;
    // Starts a remote update's install (without credentials) or asks for the credentials first.
    virtual void installUpdate(ViewerController& viewer, const std::string& label, bool askCredentials) = 0;
    // The signalling link's hooks: opened (send the connect request), a server or host answer, closed.
    virtual void signalingOpened(ViewerController&) {}
    virtual void serverMessage(ViewerController&, const SignalMessage&) {}
    virtual void signalingClosed(ViewerController&) {}
    // A notification the controller observes from its start, or a change of a setting it reads.
    virtual void notificationReceived(ViewerController&, const std::string& name, const Json& userInfo) {
        (void)name, (void)userInfo;
    }
    virtual void settingsChanged(ViewerController&) {}
    // The technician switched the own transport: off drains and stops the link, then sends "limits";
    // on sends "limits" and starts the link.
    virtual void ownTransportSwitched(ViewerController&, bool on) { (void)on; }
    // Whether the peer connection exists and is connected (the session runs without the signalling link).
    virtual bool connectionLive(ViewerController&) { return false; }
    // The host accepted: drop the old peer connection, make the new one with these ICE servers.
    virtual void resetConnection(ViewerController&) {}
    virtual void makeConnection(ViewerController&, const std::vector<IceServerConfig>& ice) { (void)ice; }
    virtual void takeSignal(ViewerController&, const SignalData&) {}
    // No offer came 40 s after "accepted" for this connection.
    virtual void offerCheck(ViewerController&, std::uint64_t connectionNumber) { (void)connectionNumber; }
    // Asks the server whether the computer is online; the answer goes to offlineAnswered.
    virtual void askStatus(ViewerController&) {}
    // Another computer carries the meeting now: ask it for the same call.
    virtual void joinMovedCall(ViewerController&, const std::string& resumeToken, const std::string& newID) {
        (void)resumeToken, (void)newID;
    }
    virtual bool meetingNotStarted(ViewerController&, const std::string& resumeToken) { return (void)resumeToken, false; }
};

// The technician's microphone: capture, voice processing and the mute switch. There is no permission
// prompt on this system: a microphone that cannot be used says so when it starts.
class Microphone {
public:
    virtual ~Microphone() = default;
    virtual bool running() const = 0;
    virtual bool processing() const = 0;  // voice processing (echo cancellation) is on
    virtual bool muted() const = 0;
    virtual void setMuted(bool muted) = 0;
    // Whether voice processing is wanted; a running microphone starts again with the new choice.
    virtual void setProcessingWanted(bool wanted) = 0;
    // Starts capture; the error text, none when it runs.
    virtual std::optional<std::string> start() = 0;
    virtual void stop() = 0;
    // Sound to encode and send as if captured (a group call's mix for its leg).
    virtual void deliver(const std::vector<float>&, int) {}
    // The Opus bit rate in kbit/s and the packet length in samples at 48 kHz (960: 20 ms, 2880: 60 ms).
    virtual void setOpus(int kbps, std::uint32_t frames) { (void)kbps, (void)frames; }
    // The packet loss the encoder expects, percent (0 to 30); in-band error correction above 0.
    virtual void setExpectedLoss(int percent) { (void)percent; }
    // Whether it is muted, or held a block back or fell quiet less than `seconds` ago.
    virtual bool isQuiet(double seconds) const { return (void)seconds, muted(); }
    // What the running microphone hands back to its session. The capture side may call each hook on its
    // own thread; a hook that is none is left out.
    struct Hooks {
        std::function<void(const std::string& packet)> packet;          // an encoded packet to send
        std::function<bool()> hold;                                      // hold this block back (echo)
        std::function<void(const std::vector<float>& samples, int rate)> pcm;  // captured sound, first channel
        std::function<void(float level)> level;
        std::function<void(bool on)> processingChanged;
        std::function<void(std::optional<std::string> error)> stopped;
    };
    // Given before each start; the microphone keeps them until the next.
    virtual void setHooks(Hooks) {}
};

// The in-session messages whose handlers belong to other parts of the program (remote state, tools,
// calls, the screen lanes, the speed test, the own transport's signalling), on the main queue in arrival
// order; `type` is the message's "t".
class ChannelMessageHandlers {
public:
    virtual ~ChannelMessageHandlers() = default;
    virtual void handle(ViewerController& viewer, const std::string& type, const Json& message) = 0;
};

// The session's recording.
class SessionRecorder {
public:
    virtual ~SessionRecorder() = default;
    virtual bool isRecording() const = 0;
    // Whether the signed-in team's policy asks that sessions be recorded.
    virtual bool teamRequiresRecording() const = 0;
    virtual void startRecording(ViewerController&) = 0;
    virtual void stopRecording(ViewerController&) = 0;
};

// The session's link over the program's own transport.
class ViewerOwnLink {
public:
    struct Flags {
        bool ready = false;
        bool peerReady = false;
        bool holds = false;     // stands by while WebRTC carries the session
        bool carrying = false;  // carries the session
    };
    // Longest payload one message may carry.
    static constexpr std::size_t kMaxPayload = 1023;

    virtual ~ViewerOwnLink() = default;
    // Read under the link's own lock.
    virtual Flags flags() const = 0;
    // The lane of the codec's answers to the host's pictures.
    static constexpr int kScreenLane = 2;
    // One message on the given lane (0 input, 1 pointer, kScreenLane). False when the link is not ready on both
    // sides, holds without carrying, or the payload is longer than kMaxPayload. A message that wants an
    // acknowledgement stays with the link until the host acknowledges it.
    virtual bool sendInput(const std::string& bytes, bool binary, bool wantsAck, int lane) = 0;
    // The path the link takes now ("direct" at start, "relay", "tunnel").
    virtual std::string pathNow() const = 0;
    // A carry request over the link itself (only when ready on both sides); the confirmation, when
    // given, runs on the main queue once the host has it.
    virtual void askCarry(const std::string& message, bool binary, std::function<void()> confirmation) = 0;
    // Carries the session from now on.
    virtual void startCarrying() = 0;
    // The link's engine's byte counters (sent, received), read under the link's connection lock; zero
    // before the engine has a session.
    virtual std::pair<std::uint64_t, std::uint64_t> traffic() const { return {0, 0}; }
};

class SyncClock;
namespace tools {
class SessionRecorder;
}

// A sound player ("audio": the remote computer's sound; "voice": the customer's voice).
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play(const std::string& packet) = 0;
    // The player's clock slot (under the player's own lock): sound reports go to the clock while set.
    virtual void setSyncClock(std::shared_ptr<SyncClock> clock) { (void)clock; }
    // The playback gain (0 silences), written under the player's gain lock.
    virtual void setGain(float gain) { (void)gain; }
    // Starts the decoder afresh (after the other side took a call back from hold).
    virtual void resetDecoder() {}
    // Empties the buffers (the customer's microphone went off).
    virtual void flush() {}
    // Stops playing (the voice went to another session); the next packet starts it again.
    virtual void stop() { flush(); }
    // How the stream fared since the last call, read and set back to 0 under the player's lock; a player
    // that does not count gives zeros.
    virtual VoiceReception::Counts takeReception() { return {}; }
};

// What is shared of this computer's screen: the whole screen or one window.
struct ShareCandidate {
    enum class Kind { screen, window };
    Kind kind = Kind::screen;
    std::string id;
    std::string title;
};

// The group call a session is a leg of: the switches that apply to all of its legs.
class GroupCall {
public:
    virtual ~GroupCall() = default;
    virtual void setHold(bool on) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual void setSpeakerOff(bool off) = 0;
    virtual void setCamera(bool on, const std::optional<std::string>& device) = 0;
    // Whether the group call is a video call.
    virtual bool videoCall() const { return false; }
    // The voice bitrate each voice may take in the group call, kbit/s; none when the call sets none.
    virtual std::optional<int> voiceCeiling() const { return std::nullopt; }
    // Shows a member's shared screen to the other members (or stops forwarding it).
    virtual void forwardShare(ViewerController&) {}
    // Ends this computer's share in the group call.
    virtual void updateShare() {}
    // Shares the candidate with every member (none: stops sharing).
    virtual void startShare(const std::optional<ShareCandidate>& candidate) { (void)candidate; }
    // The group's voice mixing: a leg joins with the sink of its mix, or leaves.
    virtual void addVoiceLeg(ViewerController&, std::function<void(const std::vector<float>&, int rate)>) {}
    virtual void removeVoiceLeg(ViewerController&) {}
    // A leg's decoded customer voice, for the other members' mix.
    virtual void legVoice(ViewerController&, const std::vector<float>&, int) {}
    // The leg's traffic the group call takes over: it passes it on to the other members and shows it.
    // A preview arrives already read (its "url", "title", "site", "image").
    virtual void relayChat(ViewerController& leg, const std::string& text, const std::optional<std::string>& id,
                           const std::optional<Json>& preview) {
        (void)leg, (void)text, (void)id, (void)preview;
    }
    virtual void relayReaction(ViewerController& leg, const std::string& id, const std::string& emoji, bool on) {
        (void)leg, (void)id, (void)emoji, (void)on;
    }
    virtual void relayChatFile(ViewerController& leg, const Json& message) { (void)leg, (void)message; }
    virtual void relayPreview(ViewerController& leg, const std::string& id, const Json& preview) {
        (void)leg, (void)id, (void)preview;
    }
    virtual void handleCallMessage(ViewerController& leg, const Json& message) { (void)leg, (void)message; }
    virtual void memberHoldChanged(ViewerController& leg) { (void)leg; }
    virtual void shareChanged(ViewerController& leg) { (void)leg; }
};

// A video track this side sends: the technician's camera, a scaled copy of it, a shared screen.
class OutgoingVideo {
public:
    virtual ~OutgoingVideo() = default;
    virtual std::string id() const = 0;
};

// The send half of one transceiver of the current connection (the camera's, the share's or a slot's).
// Its calls may run on the senders' queue.
class CallSender {
public:
    virtual ~CallSender() = default;
    // Send-and-receive (an error is ignored) with the stream ids [stream].
    virtual void prepare(const std::string& stream) = 0;
    virtual std::shared_ptr<OutgoingVideo> track() const = 0;
    virtual void setTrack(std::shared_ptr<OutgoingVideo> track) = 0;
    // The first encoding's most bitrate (bit/s) and frame rate; none clears. Written only when they differ.
    virtual void limit(std::optional<std::int64_t> bitrate, std::optional<int> fps) = 0;
};

// Finds the transceivers of the connection that answers the host's offer.
class CallMedia {
public:
    virtual ~CallMedia() = default;
    // The sender of the media section whose "a=msid:" line names the stream in the offer; none without
    // that section or a transceiver of its mid.
    virtual std::shared_ptr<CallSender> senderFor(const std::string& offer, const std::string& stream) = 0;
};

// The technician's camera of a call; made once per session with its track id.
class CallCamera {
public:
    virtual ~CallCamera() = default;
    virtual std::shared_ptr<OutgoingVideo> track() = 0;
    // The track for the width the host shows the picture at: the camera's own without a width or above
    // 1200, none at 0 or less, a scaled copy (at most 960 wide) in between.
    virtual std::shared_ptr<OutgoingVideo> trackForWidth(std::optional<int> width) = 0;
    // Starts the device (none: the default one); the error text, or none, to the completion (any thread).
    virtual void start(const std::optional<std::string>& device, std::function<void(std::optional<std::string>)> done) = 0;
    virtual void stop() = 0;
};

// The running capture of a share.
class CallShare {
public:
    virtual ~CallShare() = default;
    virtual std::shared_ptr<OutgoingVideo> track() = 0;
    virtual void stop() = 0;
    // Starts reading the candidate (a running capture stops first): `excluded` names the windows to
    // leave out, `ended` hears of an end by itself, `done` gets the start's error text or none. The hooks
    // may run on the capture's own thread.
    virtual void start(const ShareCandidate& candidate, std::function<std::set<std::uint64_t>()> excluded,
                       std::function<void(std::optional<std::string>)> ended,
                       std::function<void(std::optional<std::string>)> done) {
        (void)candidate, (void)excluded, (void)ended;
        done(std::string("The screen can't be shared here."));
    }
    // At most 4,000,000 bit/s and 30 frames per second on every encoding, keeping the resolution.
    virtual void configureSender(CallSender& sender) = 0;
};

// The floating note that says what is shared, with its stop action.
class SharingNote {
public:
    virtual ~SharingNote() = default;
    virtual void show(const std::string& text, std::function<void()> stop) = 0;
    virtual void hide() = 0;
};

// The extra channels of the own screen codec; takes every buffer of the "screen" channel.
class ScreenLanes {
public:
    virtual ~ScreenLanes() = default;
    virtual void receive(const std::string& bytes, bool binary) = 0;
    // The lanes' own peer connections.
    virtual std::vector<std::shared_ptr<webrtc::PeerConnection>> connections() const { return {}; }
};

// The session's file channel, as far as this half of the controller reaches it.
class FileChannel {
public:
    virtual ~FileChannel() = default;
    virtual void answerProbe(const Json& message, ViewerChannel& channel) = 0;
    virtual void probeAnswered(const Json& message) = 0;
    // Whether `folder` is the folder the file channel made for one print job and holds nothing else.
    virtual bool isJobFolder(const std::filesystem::path& folder) const = 0;

    // The clipboard's share of the file channel. What the host takes (from its hello), read under the
    // channel's lock; a channel that cannot say takes nothing.
    virtual bool takesRichClipboard() const { return false; }
    virtual bool takesClipboardText() const { return false; }
    virtual bool takesClipboardImages() const { return false; }
    // Sends clipboard content as a clipboard file ("clipboard.txt", "clipboard.png"); true when a
    // transfer started. Its delivery is reported to ViewerController::sendPendingPaste, and the local
    // clipboard it came from to ViewerController::clipboardImageSent.
    virtual bool sendClipboardFile(const std::string& data, const std::string& name) {
        return (void)data, (void)name, false;
    }
    // Sends the files as one paste; its id, or none when the host takes no pastes of files or none of
    // them exists. Delivery and failure go to ViewerController::pasteDelivered / pasteFailed.
    virtual std::optional<std::string> sendPasteFiles(const std::vector<std::filesystem::path>& files) {
        return (void)files, std::nullopt;
    }
    // Cancels every running transfer whose file lies inside the folder.
    virtual void cancelReceivingIn(const std::filesystem::path& folder) { (void)folder; }
    // Fetches files of the remote clipboard into the folder; `done` gets their local paths on the main
    // queue (only those that arrived).
    virtual void fetchClipFiles(const std::vector<std::string>& remotePaths, const std::filesystem::path& folder,
                                std::function<void(std::vector<std::string>)> done) {
        (void)remotePaths, (void)folder, (void)done;
    }
    // Fetches one file of the remote clipboard into the folder; `done` gets its local path, or none when
    // it failed, on the main queue.
    virtual void fetchClipFile(const std::string& remotePath, const std::filesystem::path& folder,
                               std::function<void(std::optional<std::string>)> done) {
        fetchClipFiles({remotePath}, folder, [done = std::move(done)](std::vector<std::string> local) {
            done(local.empty() ? std::nullopt : std::optional(local.front()));
        });
    }
    // A transfer that receives a file, as the channel publishes it.
    struct ReceivingTransfer {
        std::string path;  // the local file it writes
        std::int64_t received = 0;
        std::int64_t size = 0;  // 0 while unknown
        bool finished = false;
        bool stopped = false;  // cancelled or failed
    };
    virtual std::vector<ReceivingTransfer> receivingTransfers() const { return {}; }
    // The names of the finished transfers (sent, received), for the session log.
    virtual std::pair<std::vector<std::string>, std::vector<std::string>> finishedNames() const { return {}; }
};

class TunnelPace {
public:
    virtual ~TunnelPace() = default;
    virtual void answerProbe(const Json& message, ViewerChannel& channel) = 0;
    virtual void probeAcked(const Json& message) = 0;
};

class SpeedTest {
public:
    virtual ~SpeedTest() = default;
    virtual void pongReceived(const Json& message) = 0;
    virtual void answerSpeedProbe(const Json& message, ViewerChannel& channel) = 0;
    virtual void speedProbeAcked(const Json& message) = 0;
    // A lane channel ("speed|…") the host opened; false when no test takes it (the channel then goes).
    virtual bool acceptLane(const std::shared_ptr<webrtc::DataChannel>&) { return false; }
};

// The session's chat, as far as sending and the incoming files reach it.
class ChatModel {
public:
    virtual ~ChatModel() = default;
    // Who this side is in the chat.
    virtual void setMe(const std::string& name, const std::string& role) = 0;
    // The id of the message being sent, when the chat set one.
    virtual std::optional<std::string> sentID() const = 0;
    virtual bool hasMessage(const std::string& id) const = 0;
    virtual void addIncomingFile(const std::string& id, const std::optional<std::string>& name, std::int64_t size,
                                 const std::string& sender, const std::optional<std::string>& role) = 0;
    virtual void updateFile(const std::string& id, const std::optional<std::filesystem::path>& location, bool failed,
                            double progress) = 0;
    // Sends a file in pieces ("chat-file", "chat-chunk", "chat-file-end"), each through `send`, with
    // `extra` added to each piece; waits while `buffered` answers a full send buffer.
    virtual void sendFile(const std::string& id, const std::filesystem::path& file, const Json& extra,
                          std::function<void(Json)> send, std::function<std::uint64_t()> buffered) = 0;

    // The host's messages for the chat. A preview arrives already read (its "url", "title", "site", "image").
    struct Incoming {
        std::string text, name;
        std::optional<std::string> role;
        std::optional<double> time;  // seconds since 1970
        bool history = false;
        std::optional<std::string> privateTo, id;
        std::optional<Json> preview;
    };
    struct Person {
        std::string id, name, role;
    };
    virtual void addIncoming(const Incoming& message) { (void)message; }
    // The messages held, as far as the history check reads them (text, name, time).
    virtual std::vector<Incoming> messages() const { return {}; }
    virtual void applyReaction(const std::string& emoji, const std::string& name, bool on, const std::string& id) {
        (void)emoji, (void)name, (void)on, (void)id;
    }
    virtual void attachPreview(const Json& preview, const std::string& id) { (void)preview, (void)id; }
    virtual void setPeople(const std::vector<Person>& people) { (void)people; }
};

// Writes the chat's incoming files. `begin` refuses a size below 0.
class ChatFileReceiver {
public:
    virtual ~ChatFileReceiver() = default;
    // The progress (0 to 1) after the piece; none when no such file is open or it was dropped.
    virtual std::optional<double> piece(const std::string& id, const std::string& base64) = 0;
    // The ids of unfinished files that got nothing for more than 60 seconds, dropped now.
    virtual std::vector<std::string> dropStale() = 0;
    virtual bool begin(const std::string& id, const std::optional<std::string>& name, std::int64_t size) = 0;
    virtual bool isFrom(const std::string& id) const = 0;
    // The saved location; none when the file was incomplete or not kept.
    virtual std::optional<std::filesystem::path> finish(const std::string& id) = 0;
};

// Desktop notifications; without a notification server nothing shows and nothing fails.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void fileReceived(const std::filesystem::path& file, const std::optional<std::string>& computer) = 0;
    virtual void post(const std::string& title, const std::string& body, const std::string& identifier) = 0;
    // Takes back what was posted under the identifier.
    virtual void remove(const std::string& identifier) { (void)identifier; }
    // A screenshot was saved into the file and put on the clipboard.
    virtual void screenshotSaved(const std::filesystem::path& file) {
        post("Screenshot saved and copied", file.filename().string(), "screenshot");
    }
};

// Counts one use of a feature by its snake_case name.
class FeatureCounter {
public:
    virtual ~FeatureCounter() = default;
    virtual void count(const std::string& feature) = 0;
};

// The session's signalling link: the LAN channel when the computer was found on the local network,
// else the server link.
class SignalingLinks {
public:
    virtual ~SignalingLinks() = default;
    // None when the LAN browser does not know the computer.
    virtual std::unique_ptr<SignalingTransport> lanLink(const std::string& remoteID) = 0;
    virtual std::unique_ptr<SignalingTransport> serverLink() = 0;
    // Whether the LAN channel already learned a key for this computer (then a first key is not pinned).
    virtual bool lanKnowsKey(const std::string& remoteID) = 0;
    // What the current LAN link learned of the computer that answered.
    struct LanFacts {
        std::string hostID;
        std::string code;
        std::optional<bool> peerKnown;  // none until the channel knows
        bool hostTakesCalls = false;
        bool answered = false;                   // the host answered on this link
        std::optional<std::string> closeReason;  // why the link closed ("changed-key", ...)
    };
    virtual LanFacts lanFacts(const SignalingTransport& link) { return (void)link, LanFacts{}; }
    // The address the host answered from on the LAN link; none for another link or before it answered.
    virtual std::optional<std::string> lanRemoteAddress(const SignalingTransport& link) { return (void)link, std::nullopt; }
    // The server link's client id; none for another link.
    virtual std::optional<std::string> clientID(const SignalingTransport& link) {
        auto* client = dynamic_cast<const SignalingClient*>(&link);
        return client ? client->cid() : std::nullopt;
    }
    // Closes the link with these last messages; the completion says whether the server took them. A
    // link that cannot tell answers false.
    virtual void closeReporting(SignalingTransport& link, std::vector<SignalMessage> finals,
                                std::move_only_function<void(bool)> completion) {
        if (auto* client = dynamic_cast<SignalingClient*>(&link)) return client->close(std::move(finals), std::move(completion));
        auto shared = std::make_shared<std::move_only_function<void(bool)>>(std::move(completion));
        link.close(std::move(finals), [shared] { (*shared)(false); });
    }
    // Forgets the remembered LAN route of the computer.
    virtual void forgetLanRoute(const std::string& remoteID) { (void)remoteID; }
};

// The session's quality and traffic figures: the running connection's and those kept for a later send.
class SessionFigures {
public:
    struct Connection {
        std::optional<Json> quality;  // the quality summary
        std::optional<Json> traffic;  // the traffic summary
    };
    virtual ~SessionFigures() = default;
    // The summaries of the session so far (none before any traffic).
    virtual Connection summary() const = 0;
    virtual std::string trafficLogText() const = 0;
    // Closes the running connection and takes its figures out (they restart from zero).
    virtual Connection takeConnection() = 0;
    // Figures of a connection whose report did not reach the server go back into the running ones.
    virtual void putBack(const Connection& figures) = 0;
    // Keeps the quality summary for a later send under the session id, or drops what is kept.
    virtual void keepPending(const std::string& sid, const Json& quality) = 0;
    virtual void dropPending(const std::string& sid) = 0;
    // The own codec's picture bytes received so far, replacing the count taken before.
    virtual void codecBytesReceived(std::int64_t) {}
    // The own transport's bytes of the running connection (counted from the link's start).
    virtual void countOwn(double received, double sent, bool relayed) { (void)received, (void)sent, (void)relayed; }
    // A new own link: the own transport's counters start again from zero.
    virtual void resetOwn() {}
};

// What the session settings remember per remote computer: the picture kind chosen, whether its link
// is slow, and the first picture's link rate (kbit/s; 0 for none).
class ComputerMemory {
public:
    virtual ~ComputerMemory() = default;
    virtual std::optional<std::string> picture(const std::string& remoteID) const = 0;
    virtual void setPicture(const std::string& remoteID, const std::string& kind) = 0;
    virtual bool slowLink(const std::string& remoteID) const = 0;
    // Stores only a change.
    virtual void setSlowLink(bool slow, const std::string& remoteID) = 0;
    virtual double linkRate(const std::string& remoteID) const = 0;
    virtual void setLinkRate(double kbps, const std::string& remoteID) = 0;
};

// The tile store's client for one remote computer, as the controller reads it: the store's own client
// behind it in the program (viewer_tile_client.h), a fake in tests. Main queue.
class TileClient {
public:
    struct Summary {
        std::int64_t probes = 0;
        std::vector<std::uint8_t> bytes;
    };
    virtual ~TileClient() = default;
    virtual std::string storeID() const = 0;
    virtual std::int64_t ownTiles() const = 0;
    virtual std::optional<Summary> summary() const = 0;  // the whole summary
    virtual std::optional<Summary> quick() const = 0;    // the newest tiles'
    // The decoder's view of the store.
    virtual std::shared_ptr<TileStoreClient> decoderStore() = 0;
    // Builds the summaries anew for the next connection (on the store's queue).
    virtual void rebuildSummaries() = 0;
};

// This computer's own host side, as far as switching sides needs it (the customer then watches this
// computer's screen).
class HostSide {
public:
    virtual ~HostSide() = default;
    // This computer's ID at the server; none before it registered.
    virtual std::optional<std::string> registeredID() const = 0;
    // Lets `caller` connect once with the token within `lifetime`, watching only, shown under `name`.
    virtual void grantWatching(const std::string& token, const std::string& name, const std::string& caller,
                               std::chrono::seconds lifetime) = 0;
};

// The session log's part the viewer writes. Entries live elsewhere; the viewer keeps only the id.
class ViewerSessionLog {
public:
    struct Entry {
        std::string remoteID, peer, profile;
        std::string mode;    // "Screen", "Files", "Terminal" or "Call"
        std::string access;  // "Accepted" or "Unattended"
    };
    virtual ~ViewerSessionLog() = default;
    // The new entry's id; none when outgoing sessions are not logged.
    virtual std::optional<std::string> begin(const Entry& entry) = 0;
    // Appends the action once to the entry.
    virtual void addAction(const std::string& id, const std::string& action) = 0;
    virtual void setPeer(const std::string& id, const std::string& peer) = 0;
    // Ends the entry now with the reason and the names of the files sent and received.
    virtual void finish(const std::string& id, const std::string& reason, const std::vector<std::string>& sent,
                        const std::vector<std::string>& received) = 0;
};

// The remote users' passwords saved on this computer, and typing one on the remote computer.
class RemotePasswords {
public:
    struct Answer {
        std::string password;
        bool remember = false;
        std::string account;
    };
    virtual ~RemotePasswords() = default;
    virtual bool has(const std::string& remoteID, const std::string& account) const = 0;
    // Confirms with the local user ("type the password of <account> on <title>"), then types the saved
    // password on the remote computer through the viewer.
    virtual void typeSaved(const std::string& account, const std::string& title, ViewerController& viewer) = 0;
    // The sheet for choosing or entering the password (Return pressed after it); the answer, when given.
    virtual void askPassword(const std::string& title, const std::string& account, std::function<void(Answer)> answer) = 0;
    // Types the sheet's answer on the remote computer (and saves it when asked).
    virtual void typeAnswer(const Answer& answer, const std::string& account, const std::string& remoteID,
                            ViewerController& viewer) = 0;
};

// Everything the controller is given. A missing service is a feature left out: calls to it do nothing.
struct ViewerServices {
    std::shared_ptr<ViewerSessionHalf> half;
    std::shared_ptr<SignalingLinks> links;
    std::shared_ptr<SoundSink> audioPlayer;
    std::shared_ptr<SoundSink> customerVoice;
    std::shared_ptr<ScreenLanes> lanes;
    std::shared_ptr<FileChannel> files;
    std::shared_ptr<TunnelPace> tunnelPace;
    // The private network's tunnel, helper, stack and routes; none: this computer cannot open one.
    std::shared_ptr<VPNService> vpn;
    std::shared_ptr<SpeedTest> speedTest;
    std::shared_ptr<ChatModel> chat;
    std::shared_ptr<ChatFileReceiver> chatFiles;
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<FeatureCounter> features;
    std::shared_ptr<SessionRecorder> recorder;
    std::shared_ptr<SessionFigures> figures;
    std::shared_ptr<Microphone> microphone;
    // None: the process's host controller, when one lives.
    std::shared_ptr<HostSide> hostSide;
    // Plays a sound of the desktop's theme by its event id; none: the desktop's own player.
    std::function<void(const std::string& eventID)> eventSound;
    // Where screenshots go; none: the Kestrelon folder of the user's pictures.
    std::optional<std::filesystem::path> screenshotFolder;
    // Makes the movie writer of a recording; none: recordings cannot start.
    std::function<std::shared_ptr<tools::SessionRecorder>()> makeRecorder;
    // Whether the signed-in team's policy asks that sessions be recorded.
    std::function<bool()> teamRecordsSessions;
    // This computer's clipboard (main thread; reads also on the viewers' clipboard queue).
    std::shared_ptr<clipboard::Clipboard> clipboard;
    // The unattended-access store's part: how the password proof is derived, and the background
    // preparation of the keys derived from a stored access key (remote ID, the key).
    ProofKeys proofKeys;
    std::function<void(const std::string&, const std::vector<std::uint8_t>&)> prepareAccessKey;
    // The connect request's password proof for the access key and the remote ID.
    std::function<std::optional<UnattendedAccess::Proof>(const std::vector<std::uint8_t>&, const std::string&)>
        requestProof;
    // Asks the server whether the computer is online (its "status" answer); none when no answer came.
    std::function<void(const std::string& remoteID, std::function<void(std::optional<bool>)>)> hostOnline;
    // Asks the server to wake the computer; answers the code ("sent", "already-online", "no-helper", ...)
    // and the technician's text for it.
    std::function<void(const std::string& remoteID, std::function<void(std::string, std::string)>)> wake;
    std::shared_ptr<ComputerMemory> memory;
    // Whether the detailed diagnostic lines are written (the signed-in account is an operator's).
    std::function<bool()> operatorLogging;
    // The tile store: asks for the client of a remote computer (the answer on the main queue, none when
    // the store cannot serve it).
    std::function<void(const std::string& remoteID, std::function<void(std::shared_ptr<TileClient>)>)> tileStoreClient;
    // The signed-in technician's account token; none when nobody is signed in.
    std::function<std::optional<std::string>()> accountToken;
    // The message handlers of other parts (see ChannelMessageHandlers); none drops those messages.
    std::shared_ptr<ChannelMessageHandlers> otherMessages;
    // Whether the session should use the own transport, given the host's network restricted, the host in
    // the rollout and the host's app taking the session over at once; none answers no.
    std::function<bool(bool restricted, bool rollout, bool takesOver)> ownTransportWanted;
    // Asks the server for the computer's status: the answer's body, or none when none came (8 s).
    std::function<void(const std::string& remoteID, std::function<void(std::optional<std::string>)>)> askStatus;
    // Opens the browser that loads its pages through the remote computer, bound to this session, with the
    // address (none: no address); none: there is no such browser on this side.
    std::function<void(ViewerController&, const std::optional<std::string>& address)> openRemoteBrowser;
    // The call's camera (made with its track id), the transceivers of each answer, the sharing note, and
    // the group-call camera ladder (bit/s and frames per second for a shown width of 1 to 1200).
    std::function<std::shared_ptr<CallCamera>(const std::string& trackID)> makeCamera;
    std::shared_ptr<CallMedia> callMedia;
    // The capture of a share, made on first use; none: the screen of this computer.
    std::function<std::shared_ptr<CallShare>()> makeShare;
    std::shared_ptr<SharingNote> sharingNote;
    std::function<std::pair<std::int64_t, int>(int width)> cameraLadder;
    // The technician's own windows that a screen share leaves out (the call and picker windows, the note).
    std::function<std::set<std::uint64_t>()> ownShareWindows;
    // Makes a connect link for the computers, in screen mode, with the monitor (none: no monitor).
    std::function<std::string(const std::vector<std::string>& ids, const std::optional<std::string>& monitor)> connectLink;
    // Appends an action to the session's entry in the session log, once (none: no session log).
    std::function<void(const std::string& remoteID, const std::string& action)> sessionLogAction;
    std::shared_ptr<ViewerSessionLog> sessionLog;
    std::shared_ptr<RemotePasswords> remotePasswords;
    // Whether this computer plays sound on headphones (the echo gate then never holds); none: no.
    std::function<bool()> headphonesInUse;
    // The session manager's published sessions; none: only this one.
    std::function<std::vector<std::shared_ptr<ViewerController>>()> liveViewers;
};

}  // namespace kn
