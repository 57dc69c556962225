// What the technician sends a host session: routing by channel and type, quiet sessions, pointer
// figures and the ordering of numbered input.

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "connect/channel_message_codec.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"
#include "platform/log/trace.h"

namespace kn {

namespace {

using namespace std::chrono_literals;

// Types a quiet session handles without showing itself.
constexpr std::array<std::string_view, 29> kQuietTypes = {
    "auth",       "limits",        "own",           "own-cand",     "own-ready",      "own-carry",
    "lane-answer", "lane-ice",     "far-relay",     "far-probe",    "far-probe-ice",  "far-probe-end",
    "speedtest",  "seqprobe",      "quality",       "color",        "video-colors",   "codec",
    "codec-store", "display-fps",  "audio",         "voice-kbps",   "retina",         "follow",
    "viewsize",   "hide-wallpaper", "activity",     "rating-ask",   "permissions-again"};
// Types a quiet session drops.
constexpr std::array<std::string_view, 3> kQuietDropped = {"get-wallpaper", "health", "mods"};
// The technician's input, which counts as activity.
constexpr std::array<std::string_view, 8> kInputTypes = {"mm", "md", "mu", "wh", "key", "text", "mods", "app-switch"};

// Probes answered or read by the session's helpers; each goes to the handler of its type.
constexpr std::array<std::string_view, 8> kProbeTypes = {"probe",      "probe-ack",   "screen-probe-ack", "speed-ping",
                                                         "speed-probe", "speed-probe-ack", "tprobe",       "tprobe-ack"};

bool contains(auto const& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::mutex lastInputLock;
std::optional<dispatch::TimePoint> lastInput;

// A JSON number as a whole number, when it is one that fits.
std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(INT64_MAX) ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(v));
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

double uptimeSeconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

}  // namespace

std::optional<dispatch::TimePoint> HostSession::lastTechnicianInput() {
    std::lock_guard lock(lastInputLock);
    return lastInput;
}

void HostSession::receive(const std::string& label, const webrtc::DataBuffer& buffer, webrtc::DataChannel* channel) {
    if (trace::on()) trace::write(fmt::format("dc-recv {} {}", label, buffer.data.size()));
    if (mode == Mode::call) {
        std::lock_guard lock(heardLock);
        heard = dispatch::wallNow();
    }
    if (label == "audio") {
        if (!buffer.binary) return;
        {
            std::lock_guard lock(holdLock);
            if (held) return;
        }
        if (voicePackets) voicePackets(buffer);
        return;
    }
    if (label == "screen") {
        if (screenLanes && screenLanes(buffer)) return;
        if (screenCodec) screenCodec(buffer);
        else if (codec) codec->receive(buffer.data);
        return;
    }
    connect::ChannelBuffer wire{compress::Bytes(buffer.data.begin(), buffer.data.end()), buffer.binary};
    auto message = connect::decodeChannelMessage(wire);
    if (!message || !message->is_object()) return;
    routeDecoded(std::move(*message), channel);
}

void HostSession::receiveOwn(std::string_view bytes, int kind) {
    if (bytes.empty()) return;
    static constexpr const char* labels[] = {"input", "pointer", "screen"};
    if (kind < 0 || kind > 2) return;
    webrtc::DataChannel* channel = kind == 0 ? inputChannel.get() : kind == 1 ? pointerChannel.get() : screenChannel.get();
    if (!channel) return;
    receive(labels[kind], {std::string(bytes.substr(1)), bytes[0] == 1}, channel);
}

void HostSession::routeDecoded(Json message, webrtc::DataChannel* channel) {
    std::string type;
    if (auto t = message.find("t"); t != message.end() && t->is_string()) type = t->get<std::string>();
    if (contains(kProbeTypes, type)) {
        if (type == "screen-probe-ack" && !(message.contains("ts") && message["ts"].is_number())) return;
        if (auto handler = probeHandlers.find(type); handler != probeHandlers.end() && channel)
            handler->second(message, *channel);
        return;
    }
    if (!admitWhileQuiet(message)) return;
    if (type == "mm" || type == "md" || type == "mu" || type == "wh") {
        std::lock_guard lock(pointerLock);
        if (auto n = message.contains("n") ? wholeNumber(message["n"]) : std::nullopt; n && type != "wh") {
            if (type == "mm") {
                if (*n <= lastPointerNumber) {
                    ++pointerMoves.late;
                    return;
                }
                lastPointerNumber = *n;
            } else {
                lastPointerNumber = std::max(lastPointerNumber, *n);
            }
        }
        if (type == "mm") ++pointerMoves.applied;
        if (type == "wh") {
            ++scrollSteps.all;
            if (message.contains("ph") || message.contains("mo")) ++scrollSteps.phased;
        }
    }
    if (contains(kInputTypes, type)) {
        std::lock_guard lock(lastInputLock);
        lastInput = dispatch::now();
    }
    if (message.contains("q")) return enqueueInput(std::move(message));
    if (auto h = owner()) h->handleControlMessage(message, *this);
}

bool HostSession::admitWhileQuiet(const Json& message) {
    auto t = message.is_object() ? message.find("t") : message.end();
    if (t == message.end() || !t->is_string()) return true;
    const auto& type = t->get_ref<const std::string&>();
    std::unique_lock lock(noticeLock);
    if (noticeState == Notice::shown) return true;
    if (contains(kQuietTypes, type)) return true;
    if (contains(kQuietDropped, type)) return false;
    std::weak_ptr<HostSession> weak = weak_from_this();
    if (type == "task-run" && message.contains("kind") && message["kind"] == "update") {
        bool wasHeld = noticeState == Notice::held;
        noticeState = Notice::quietUpdate;
        auto runID = message.find("id");
        updateRun = runID != message.end() && runID->is_string() ? std::optional(runID->get<std::string>()) : std::nullopt;
        if (wasHeld)
            dispatch::mainQueue().async([weak] {
                if (auto s = weak.lock())
                    if (auto h = s->owner()) h->quietUpdateStarted(*s);
            });
        return true;
    }
    if (type == "script-cancel" && noticeState == Notice::quietUpdate) return true;
    noticeState = Notice::shown;
    lock.unlock();
    log::write("host", fmt::format("session {} shown from now on – the technician sent {}", shortID(), type));
    dispatch::mainQueue().async([weak] {
        if (auto s = weak.lock())
            if (auto h = s->owner()) h->sessionBecameShown(*s);
    });
    return true;
}

void HostSession::enqueueInput(Json message) {
    std::optional<std::uint32_t> number;
    if (auto q = message.find("q"); q != message.end()) {
        // "q" is an unsigned 32-bit number; anything else counts as no number.
        if (auto n = wholeNumber(*q); n && *n >= 0 && *n <= UINT32_MAX && !(q->is_number_float() && std::trunc(q->get<double>()) != q->get<double>()))
            number = static_cast<std::uint32_t>(*n);
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    inputQueue->async([weak, message = std::move(message), number]() mutable {
        auto s = weak.lock();
        if (!s) return;
        s->deliverInput(s->inputOrder->accept(std::move(message), number, uptimeSeconds()));
        s->armInputFlush();
    });
}

void HostSession::deliverInput(std::vector<Json> messages) {
    auto h = owner();
    if (!h) return;
    for (auto& message : messages) h->handleControlMessage(message, *this);
}

void HostSession::armInputFlush() {
    if (inputFlushScheduled || !inputOrder->hasWaiting()) return;
    inputFlushScheduled = true;
    std::weak_ptr<HostSession> weak = weak_from_this();
    inputQueue->asyncAfter(100ms, [weak] {
        auto s = weak.lock();
        if (!s) return;
        s->inputFlushScheduled = false;
        s->deliverInput(s->inputOrder->flush(uptimeSeconds()));
        s->armInputFlush();
    });
}

}  // namespace kn
