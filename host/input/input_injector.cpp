#include "host/input/input_injector.h"
#include "platform/system/system_info.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <mutex>

#include "host/input/input_injector_state.h"
#include "host/input/message_keys.h"
#include "platform/input/x11_session.h"
#include "platform/log/log.h"
#include "platform/power/dpms.h"

namespace kn {

namespace {

std::mutex pointLock;
std::optional<input::Point> injectedPoint;
std::atomic<double> remoteInputAt{0};

void storeInjectedPoint(input::Point p) {
    std::lock_guard guard(pointLock);
    injectedPoint = p;
}

}  // namespace

std::optional<input::Point> lastInjectedPoint() {
    std::lock_guard guard(pointLock);
    return injectedPoint;
}

double lastRemoteInput() { return remoteInputAt.load(); }

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        int length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
        bool good = length > 0 && i + length <= text.size();
        for (int k = 1; good && k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) good = false;
            c = (c << 6) | (next & 0x3F);
        }
        if (good) {
            static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) good = false;
        }
        out.push_back(good ? c : U'\uFFFD');
        i += good ? length : 1;
    }
    return out;
}

std::vector<std::u32string> typedCharacters(std::string_view text, std::size_t limit) {
    std::vector<std::u32string> out;
    for (const auto& c : text::characters(text, limit)) out.push_back(decodeUtf8(c));
    return out;
}

double InputInjector::State::now() {
    return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
}

InputInjector::InputInjector(std::shared_ptr<input::Device> device, Displays displays, Options options)
    : state_(std::make_shared<State>()), queue_(dispatch::makeSerialQueue("kestrelon.input")) {
    state_->device = std::move(device);
    state_->displays = std::move(displays);
    state_->options = std::move(options);
    state_->queue = queue_;
    state_->displayID = state_->options.mainDisplay;
    // The layout table is read on first use on the queue, so that no keymap query waits on the caller.
    queue_->async([weak = std::weak_ptr(state_)] {
        if (auto s = weak.lock()) s->refreshLayout();
    });
}

std::unique_ptr<InputInjector> InputInjector::forThisDisplay() {
    std::shared_ptr<input::Device> device = input::openX11Device();
    if (!device) return nullptr;
    Options options;
    options.mainDisplay = display::mainDisplayID();
    options.doubleClickInterval = input::doubleClickInterval();
    if (auto dpms = power::openDpms(std::nullopt)) {
        // The DPMS connection is used from the injector's queue only.
        options.displayAsleep = std::move(dpms);
    }
    options.declareUserActivity = [] { input::resetScreenSaver(); };
    options.sessionOnConsole = [] { return system::SystemInfo().sessionOnConsole(); };
    return std::make_unique<InputInjector>(std::move(device), Displays{}, std::move(options));
}

InputInjector::~InputInjector() {
    auto state = state_;
    queue_->sync([state] { state->spareRestore.cancel(); });
}

namespace {

template <class F>
void onQueue(dispatch::Queue& queue, const std::shared_ptr<InputInjector::State>& state, F work) {
    queue.async([weak = std::weak_ptr(state), work = std::move(work)]() mutable {
        if (auto s = weak.lock()) work(*s);
    });
}

}  // namespace

void InputInjector::enqueue(Json message) {
    onQueue(*queue_, state_, [message = std::move(message)](State& s) { s.handleMessage(message); });
}

void InputInjector::releaseAll() {
    onQueue(*queue_, state_, [](State& s) { s.releaseEverything(); });
}

void InputInjector::sessionEnded(std::string source) {
    onQueue(*queue_, state_, [source = std::move(source)](State& s) { s.sessionEnded(source); });
}

void InputInjector::setDisplay(display::DisplayID id) {
    onQueue(*queue_, state_, [id](State& s) { s.displayID = id; });
}

void InputInjector::setEnabled(bool enabled) {
    onQueue(*queue_, state_, [enabled](State& s) {
        s.enabled = enabled;
        if (!enabled) s.releaseEverything();
    });
}

void InputInjector::pressKey(std::uint16_t code, std::uint64_t flags) {
    onQueue(*queue_, state_, [code, flags](State& s) { s.pressKey(code, flags); });
}

void InputInjector::State::refreshLayout() {
    bool changed = device->keymapChanged();
    if (layoutBuilt && !changed) return;
    auto keymap = device->keymap();
    layout.rebuild(keymap.get());
    layoutBuilt = layoutBuilt || keymap != nullptr;
}

void InputInjector::State::handleMessage(const Json& message) {
    if (!enabled || !message.is_object() || message.empty()) return;
    auto type = keys::string(message, "t");
    if (!type) return;
    noteSource = keys::string(message, "src");
    std::string source = noteSource.value_or("");
    const std::string& t = *type;
    bool pointerMessage = t == "mm" || t == "md" || t == "mu" || t == "wh";
    // While one technician holds a button down, nobody else moves, clicks or scrolls.
    if (pointerMessage && pointerOwner && noteSource && *noteSource != *pointerOwner) {
        press.heldBack += 1;
        if (t == "md" || t == "mu")
            note("a %@ of another session held back while one holds the pointer",
                 fmt::format("a {} of another session held back while one holds the pointer",
                             t == "md" ? "press" : "release"));
        return;
    }
    if (pointerMessage || t == "key" || t == "text") wakeIfAsleep();
    if (t == "mm") {
        handleMove(message, source);
    } else if (t == "md" || t == "mu") {
        handleButton(message, t == "md", source);
    } else if (t == "wh") {
        handleWheel(message);
    } else if (t == "key") {
        handleKey(message);
    } else if (t == "app-switch") {
        handleAppSwitch(message);
    } else if (t == "text") {
        handleText(message, source);
    } else if (t == "mods") {
        setHeldMods(Modifiers::from(message.contains("mods") ? message["mods"] : Json()));
    }
}

void InputInjector::State::wakeIfAsleep() {
    double t = now();
    if (t - lastSleepCheck < 0.25) return;
    lastSleepCheck = t;
    if (t - lastWake <= 1 || !options.displayAsleep) return;
    auto asleep = options.displayAsleep();
    if (!asleep || !*asleep) return;
    lastWake = t;
    log::line("Kestrelon host: display asleep, woken by the technician's input");
    if (options.declareUserActivity) options.declareUserActivity();
}

void InputInjector::State::note(std::string_view format, const std::string& text) {
    double t = now();
    auto it = lastNote.find(std::string(format));
    if (it != lastNote.end() && t - it->second < 2) return;
    lastNote[std::string(format)] = t;
    std::string prefix = noteSource ? " (" + *noteSource + ")" : "";
    log::line("Kestrelon input" + prefix + ": " + text);
}

void InputInjector::State::markRemoteInput() {
    checkConsole();
    remoteInputAt.store(now());
}

// Asked at most every 2 s, so that a stream of moves costs no session query per event.
void InputInjector::State::checkConsole() {
    double t = now();
    if (t - consoleCheckedAt <= 2) return;
    consoleCheckedAt = t;
    consoleCached = options.sessionOnConsole ? options.sessionOnConsole() : true;
}

void InputInjector::State::postKey(std::uint16_t code, bool down, std::uint64_t flags) {
    markRemoteInput();
    device->key(code, down, flags);
}

void InputInjector::State::setHeldMods(const Modifiers& wanted) {
    if (wanted == heldMods) return;
    Modifiers working = heldMods;
    auto step = [&](bool Modifiers::*field, std::uint16_t code) {
        if (working.*field == wanted.*field) return;
        working.*field = wanted.*field;
        postKey(code, wanted.*field, modsFlags(working));
    };
    step(&Modifiers::shift, 56);
    step(&Modifiers::control, 59);
    step(&Modifiers::alt, 58);
    step(&Modifiers::meta, 55);
    heldMods = wanted;
}

input::Point InputInjector::State::pointerNow() {
    return device->pointer().value_or(input::Point{0, 0});
}

void InputInjector::State::postMouse(input::MouseKind kind, int button, std::int64_t clickState,
                                     std::optional<input::Point> deltas, input::Point point) {
    storeInjectedPoint(point);
    lastInjectedAt = now();
    markRemoteInput();
    device->mouse(kind, button, clickState, point, deltas, modsFlags(heldMods));
}

void InputInjector::State::releaseEverything() {
    input::Point at = pointerNow();
    for (int b : std::set<int>(heldButtons))
        postMouse(input::MouseKind::Release, b, 1, std::nullopt, at);
    heldButtons.clear();
    pressedAt.clear();
    letGoByMove.clear();
    pointerOwner.reset();
    for (std::uint16_t code : heldKeys) postKey(code, false, 0);
    heldKeys.clear();
    // Text still waiting would otherwise go on being typed after control ended.
    dropQueuedText(std::nullopt);
    setHeldMods(Modifiers{});
}

void InputInjector::State::sessionEnded(const std::string& source) {
    buttonNumbers.erase(source);
    dropQueuedText(source);
    if (pointerOwner && *pointerOwner == source) {
        input::Point at = pointerNow();
        for (int b : std::set<int>(heldButtons))
            postMouse(input::MouseKind::Release, b, 1, std::nullopt, at);
        heldButtons.clear();
        pressedAt.clear();
        pointerOwner.reset();
    }
}

}  // namespace kn
