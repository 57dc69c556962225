#include "host/dispatch/control_table.h"

#include <unordered_map>

namespace kn {

namespace {

using K = ControlKind;
using N = ControlNeed;

ControlKeySpec key(std::string name, ControlKind kind, ControlNeed need) {
    ControlKeySpec spec;
    spec.name = std::move(name);
    spec.kind = kind;
    spec.need = need;
    return spec;
}
ControlKeySpec opt(std::string name, ControlKind kind) { return key(std::move(name), kind, N::optional); }
ControlKeySpec req(std::string name, ControlKind kind) { return key(std::move(name), kind, N::required); }
ControlKeySpec def(std::string name, ControlKind kind, ControlValue fallback) {
    auto spec = key(std::move(name), kind, N::defaulted);
    spec.fallback = std::move(fallback);
    return spec;
}
ControlKeySpec flag(std::string name, bool fallback = false) { return def(std::move(name), K::boolean, fallback); }
ControlKeySpec integer(std::string name, std::int64_t fallback) { return def(std::move(name), K::integer, fallback); }
ControlKeySpec tid() { return req("tid", K::tid); }

ControlRow row(std::string type, std::uint32_t gate = kGateNone, std::vector<ControlKeySpec> keys = {},
               ControlRuns runs = ControlRuns::main, ControlSpecial special = ControlSpecial::none) {
    return {std::move(type), gate, std::move(keys), runs, special};
}
ControlRow special(std::string type, ControlSpecial special, std::uint32_t gate = kGateNone,
                   std::vector<ControlKeySpec> keys = {}, ControlRuns runs = ControlRuns::main) {
    return {std::move(type), gate, std::move(keys), runs, special};
}

constexpr std::uint32_t kTerminal = kGateOutsideFiles | kGateTerminal;

std::vector<ControlRow> makeTable() {
    std::vector<ControlRow> t;
    auto plain = [&t](std::initializer_list<const char*> types) {
        for (const char* type : types) t.push_back(row(type));
    };
    plain({"quality", "activity", "speedtest"});
    t.push_back(row("chat", kGateNone, {req("text", K::string)}));
    t.push_back(row("chat-react", kGateNone, {req("id", K::uuid), req("emoji", K::string), flag("on", true)}));
    plain({"chat-file", "chat-chunk", "chat-file-end"});
    t.push_back(row("chat-preview", kGateNone, {req("id", K::uuid), req("preview", K::object)}));
    plain({"auth", "sysinfo"});
    t.push_back(special("health", ControlSpecial::health, kGateNotCall, {}, ControlRuns::utility));
    plain({"get-wallpaper", "hide-wallpaper", "follow", "audio"});
    t.push_back(special("display-fps", ControlSpecial::displayFps, kGateNone, {integer("fps", 60)}));
    t.push_back(row("viewsize", kGateNone, {opt("w", K::number), opt("h", K::number)}));
    plain({"retina", "color"});
    t.push_back(special("display", ControlSpecial::display, kGateNone, {req("id", K::string)}));
    plain({"resolution", "virtual-display", "script-run", "script-cancel", "task-run"});
    t.push_back(special("manage", ControlSpecial::manage, kGateManage, {}, ControlRuns::calling));
    {
        std::vector<ControlKeySpec> keys;
        for (const char* name : {"on", "quarters", "blocks", "store", "half", "laneRestart", "videoFlush", "train", "zstd",
                                 "columns", "stream", "laneThreads", "diag", "scrollBack", "pieces"})
            keys.push_back(flag(name));
        keys.push_back(integer("lanes", 0));
        keys.push_back(integer("colors", 0));
        keys.push_back(def("intra", K::strings, std::vector<std::string>{}));
        keys.push_back(opt("linkKbps", K::number));
        t.push_back(row("codec", kGateNone, std::move(keys)));
    }
    t.push_back(special("av1-failed", ControlSpecial::av1Failed, kGateNone, {opt("why", K::string)}));
    t.push_back(special("limits", ControlSpecial::limits, kGateNone, {opt("down", K::number)}));
    plain({"own", "own-cand", "own-tunnel", "own-ready", "own-carry", "lane-answer", "lane-ice"});
    t.push_back(special("far-relay", ControlSpecial::farRelay, kGateNone, {req("on", K::boolean)}));
    plain({"far-probe", "far-probe-ice", "far-probe-end"});
    t.push_back(special("voice-kbps", ControlSpecial::voiceKbps, kGateNone, {req("kbps", K::integer), integer("loss", 0)}));
    t.push_back(row("customer-mic-processing", kGateNone, {req("processing", K::boolean)}));
    t.push_back(row("device-mic", kGateNone, {flag("on")}));
    t.push_back(row("device-camera", kGateNone, {flag("on")}));
    t.push_back(row("camera-want", kGateNone, {req("w", K::integer)}));
    t.push_back(row("call-hold", kGateNone, {flag("on")}));
    t.push_back(row("camera", kGateNone, {flag("on"), flag("video")}));
    plain({"share", "call-pass-request", "call-pass-drop", "call-successor", "call-successor-off", "call-takeover",
           "call-polls-copy", "call-backup", "call-ending", "call-polls"});
    t.push_back(special("call-reaction", ControlSpecial::callReaction, kGateNone,
                        {req("emoji", K::string), opt("slot", K::integer)}));
    t.push_back(special("call-slots", ControlSpecial::callSlots, kGateNone, {integer("count", 0)}));
    t.push_back(special("call-group", ControlSpecial::callGroup, kGateNone,
                        {def("people", K::objects, Json::array()), opt("hub", K::object), opt("you", K::object)}));
    t.push_back(row("customer-mic", kGateNone, {flag("on"), opt("processing", K::boolean)}));
    plain({"ask-files", "codec-store"});
    t.push_back(row("color-test", kGateControl | kGateScreen, {flag("on")}));
    t.push_back(row("visible", kGateNone, {flag("on", true)}));
    t.push_back(special("clipboard", ControlSpecial::clipboard, kGateControl | kGateClipboard | kGateShown,
                        {req("text", K::string)}));
    // Gate and "early" depend on the request's own flags: see the dispatcher.
    t.push_back(special("tunnel-open", ControlSpecial::tunnelOpen, kGateNone,
                        {flag("web"), flag("login"), flag("paced"), flag("telnet"), req("conn", K::string),
                         req("host", K::string), req("port", K::uint16)}));
    {
        ControlKeySpec user = req("user", K::string), password = req("password", K::string);
        user.minCharacters = 1, user.maxCharacters = 256;
        password.maxCharacters = 1024;
        t.push_back(row("user-session", kGateControl | kGateScreen, {user, password}));
    }
    t.push_back(special("term-open", ControlSpecial::termOpen, kTerminal,
                        {integer("cols", 100), integer("rows", 30), tid(), opt("keep", K::number), opt("resume", K::integer)}));
    {
        ControlKeySpec n = req("n", K::integer);
        n.atLeast = 0;
        t.push_back(row("term-ack", kGateNone, {tid(), n}));
    }
    t.push_back(row("term-cwd", kTerminal, {tid()}));
    t.push_back(row("term-upload-shown", kGateNone, {req("req", K::string)}));
    t.push_back(row("term-upload-chosen", kGateNone, {req("req", K::string), opt("count", K::integer)}));
    t.push_back(row("term-fda-settings", kTerminal, {tid()}));
    t.push_back(row("term-history", kTerminal, {tid()}, ControlRuns::userInitiated));
    t.push_back(row("term-in", kTerminal, {req("d", K::base64), tid()}));
    t.push_back(row("term-size", kGateNone, {integer("cols", 100), integer("rows", 30), tid()}));
    t.push_back(row("term-close", kGateNone, {tid()}));
    for (const char* type : {"draw", "draw-clear", "draw-remove"})
        t.push_back(row(type, kGateScreen | kGateShown | kGateAnnotate));
    t.push_back(row("force-quit-window", kGateControl | kGateScreen | kGateShown, {}, ControlRuns::calling));
    {
        std::vector<std::int64_t> free;
        for (std::int64_t i = 78; i <= 85; ++i) free.push_back(i);
        t.push_back(row("vpn", kGateNone, {flag("on"), flag("network"), def("free", K::integers, free)}));
    }
    t.push_back(row("vpn-open", kGateNone, {req("conn", K::string), req("host", K::string), req("port", K::uint16)}));
    plain({"vpn-devices"});
    t.push_back(row("tunnel-devices", kGateOutsideFiles | kGateTunnel));
    t.push_back(special("updates", ControlSpecial::updates, kGateScreen | kGateNotAgent));
    t.push_back(row("updates-open", kGateControl | kGateScreen | kGateNotAgent));
    t.push_back(special("updates-install", ControlSpecial::updatesInstall, kGateControl | kGateScreen | kGateNotAgent,
                        {req("label", K::string)}));
    t.push_back(row("print-result", kGateNone, {def("title", K::string, std::string()), flag("printed")}));
    t.push_back(row("apps-request", kGateOutsideFiles));
    t.push_back(row("force-quit", kGateOutsideFiles, {req("pid", K::int32)}));
    t.push_back(row("color-measure", kGateScreen, {req("x", K::number), req("y", K::number), opt("id", K::integer)}));
    t.push_back(row("color-test-sample", kGateControl));
    t.push_back(row("video-colors", kGateNone, {flag("wide")}));
    plain({"permissions-again"});
    t.push_back(row("diag-request", kGateOutsideFiles, {}, ControlRuns::userInitiated));
    t.push_back(row("login-window-on", kGateControl | kGateUnattended | kGateNotAgent));
    t.push_back(special("rating-ask", ControlSpecial::ratingAsk, kGateNone, {def("session", K::string, std::string())}));
    t.push_back(special("restart", ControlSpecial::restart, kGateControl));
    plain({"drag-query"});
    t.push_back(special("drag-cancel", ControlSpecial::dragCancel, kGateControl, {}, ControlRuns::calling));
    // "name" falls back to the session technician's name (filled in by the dispatcher).
    t.push_back(row("switch-sides", kGateNone, {req("id", K::string), req("token", K::string), opt("name", K::string)}));
    t.push_back(row("recording", kGateNone, {flag("on")}));
    for (const char* type : {"privacy-mode", "block-input", "viewonly"})
        t.push_back(row(type, kGateNone, {flag("on"), opt("t", K::string)}));
    {
        ControlKeySpec s = req("s", K::string);
        s.minCharacters = 1;
        t.push_back(row("auth-answer", kGateScreen | kGateControl | kGateShown, {s}));
    }
    t.push_back(special("ml", ControlSpecial::pointerLeft));
    t.push_back(special("mm", ControlSpecial::pointer));
    t.push_back(special("md", ControlSpecial::pointer));
    t.push_back(special("space", ControlSpecial::space, kGateScreen | kGateControl | kGateShown,
                        {opt("action", K::string)}, ControlRuns::calling));
    return t;
}

}  // namespace

const std::vector<ControlRow>& controlTable() {
    static const std::vector<ControlRow> table = makeTable();
    return table;
}

const ControlRow* findControlRow(std::string_view type) {
    static const auto index = [] {
        std::unordered_map<std::string_view, const ControlRow*> map;
        for (const auto& r : controlTable()) map.emplace(r.type, &r);
        return map;
    }();
    auto it = index.find(type);
    return it == index.end() ? nullptr : it->second;
}

const std::vector<std::string>& callReactions() {
    static const std::vector<std::string> reactions = {"\xF0\x9F\x91\x8D", "\xF0\x9F\x91\x8F", "\xE2\x9D\xA4\xEF\xB8\x8F",
                                                       "\xF0\x9F\x98\x82", "\xF0\x9F\x98\xAE", "\xF0\x9F\x8E\x89"};
    return reactions;
}

const std::vector<std::string>& spaceActionNames() {
    static const std::vector<std::string> names = {"mission-control", "app-windows", "desktop", "launchpad", "left", "right"};
    return names;
}

}  // namespace kn
