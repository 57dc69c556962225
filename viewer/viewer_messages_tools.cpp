// The host's answers for the technician's tools: terminal output and events, the shared terminals,
// file access and dragged files, the remote clipboard, scripts and the Manage window, the remote apps,
// tunnels and the private network's devices, printing, updates, diagnostics, the unlock and the
// password prompts. Most go to the tool's owner; the viewer keeps each terminal's output stream in order.

#include <cmath>
#include <cstdint>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_messages.h"

namespace kn {

namespace {

using namespace hostmsg;

// A whole number of a message: none when missing, of another kind or not whole.
std::optional<std::int64_t> whole(const Json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double d = it->get<double>();
        if (d == std::floor(d) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The compressed stream bytes of "z": binary as the channel codec gives them, or Base64 text.
std::optional<std::string> streamBytes(const Json& m) {
    auto it = m.find("z");
    if (it == m.end()) return std::nullopt;
    if (it->is_binary()) {
        const auto& b = it->get_binary();
        if (b.size() > ViewerMessages::kMaxTerminalBytes) return std::nullopt;
        return std::string(b.begin(), b.end());
    }
    return base64(m, "z", ViewerMessages::kMaxTerminalBytes);
}

void deliverTerminal(ViewerController& v, const std::string& tid, const std::string& bytes) {
    auto& t = v.remoteTools;
    if (tid.empty()) {
        if (t.onTerminalOutput) t.onTerminalOutput(bytes);
        return;
    }
    auto it = t.terminalOutputs.find(tid);
    if (it != t.terminalOutputs.end() && it->second) it->second(bytes);
}

void takeTerminalOutput(ViewerController& v, const Json& m) {
    auto& t = v.remoteTools;
    const std::string tid = text(m, "tid", 256).value_or("");
    if (!m.contains("z")) {
        if (auto d = base64(m, "d", ViewerMessages::kMaxTerminalBytes)) deliverTerminal(v, tid, *d);
        else if (m.contains("d")) refuse("term-out", "d");
        return;
    }
    auto z = streamBytes(m);
    if (!z) return refuse("term-out", "z");
    const bool starts = flag(m, "starts", false);
    if (starts) t.terminalsOutOfStep.erase(tid);
    auto unpacker = t.terminalUnpackers.find(tid);
    if (unpacker == t.terminalUnpackers.end()) {
        // Each stream keeps its history window: a host cannot open streams without end.
        if (t.terminalUnpackers.size() >= ViewerMessages::kMaxTerminals) return refuse("term-out", "tid");
        unpacker = t.terminalUnpackers.emplace(tid, std::make_unique<connect::TerminalUnpacker>()).first;
    }
    if (t.terminalsOutOfStep.contains(tid)) return;
    const double seq = ViewerController::messageNumber(m, "seq");
    const auto number = static_cast<std::uint32_t>(seq >= 0 && seq < 1.8e19 ? static_cast<std::uint64_t>(seq) : 0);
    auto bytes = unpacker->second->unpack(
        compress::ByteView(reinterpret_cast<const std::uint8_t*>(z->data()), z->size()), number, starts);
    if (bytes) return deliverTerminal(v, tid, std::string(bytes->begin(), bytes->end()));
    if (!t.terminalsOutOfStep.insert(tid).second) return;
    log::write("viewer", "terminal " + (tid.empty() ? std::string("1") : tid) +
                             ": a message of its output is missing – the shell asked for again");
    auto listener = v.features.terminalMessages.find(tid);
    if (listener != v.features.terminalMessages.end() && listener->second) listener->second(Json{{"t", "term-desync"}});
}

void takeTerminalList(ViewerController& v, const Json& m) {
    auto items = list(m, "items");
    if (items.refused) return refuse("term-list", "items");
    std::vector<ViewerPublished::SharedTerminal> shared;
    if (items.list)
        for (const auto& item : *items.list) {
            if (!item.is_object()) continue;
            auto tid = text(item, "tid", 256);
            if (!tid) continue;
            const double number = ViewerController::messageNumber(item, "number");
            shared.push_back({*tid, text(item, "owner").value_or(""),
                              item.contains("number") && item["number"].is_number() && std::abs(number) < 1e9 ? int(number) : 1});
        }
    v.shown.sharedTerminals = std::move(shared);
    published(v, "sharedTerminals");
}

void takeApps(ViewerController& v, const Json& m) {
    auto items = list(m, "list");
    if (items.refused) return refuse("apps", "list");
    std::vector<ViewerPublished::RemoteApp> apps;
    if (items.list)
        for (const auto& item : *items.list) {
            if (!item.is_object()) continue;
            auto pid = whole(item, "pid");
            auto name = text(item, "name");
            if (!pid || !name || *pid < INT32_MIN || *pid > INT32_MAX) continue;
            std::optional<std::string> icon = base64(item, "icon", ViewerMessages::kMaxIconBytes);
            if (icon) {
                auto size = pngSize(*icon);
                if (!size || size->first == 0 || size->second == 0 || size->first > ViewerMessages::kMaxIconSide ||
                    size->second > ViewerMessages::kMaxIconSide)
                    icon.reset();
            }
            apps.push_back({int(*pid), *name, std::move(icon)});
        }
    v.shown.remoteApps = std::move(apps);
    published(v, "remoteApps");
}

void takeDevices(ViewerController& v, const std::string& type, const Json& m) {
    auto devices = list(m, "devices");
    if (devices.refused) return refuse(type, "devices");
    auto& t = v.remoteTools;
    if (type == "tunnel-devices") {
        if (auto router = text(m, "router", 256); router && !router->empty()) v.features.tunnelRouter = *router;
        std::vector<RemoteTools::TunnelDevice> read;
        if (devices.list)
            for (const auto& d : *devices.list) {
                if (!d.is_object() || flag(d, "own", false)) continue;
                auto ip = text(d, "ip", 64);
                if (!ip) continue;
                read.push_back({*ip, text(d, "name").value_or("")});
            }
        t.tunnelDevices = std::move(read);
        published(v, "tunnelDevices");
        return;
    }
    std::vector<RemoteTools::VPNDevice> read;
    if (devices.list)
        for (const auto& d : *devices.list) {
            if (!d.is_object()) continue;
            auto ip = text(d, "ip", 64), stand = text(d, "stand", 64);
            if (!ip || !stand) continue;
            const bool routed = v.vpnRoutes(*ip);
            read.push_back({*ip, *stand, text(d, "name"), routed ? *ip : *stand});
        }
    t.vpnDevices = std::move(read);
    published(v, "vpnDevices");
}

std::string computerName(const ViewerController& v) {
    return v.session.remoteInfo ? v.session.remoteInfo->computer : groupedID(v.remoteID());
}

void takePrintResult(ViewerController& v, const Json& m, const ViewerMessages::Parts& parts) {
    const std::string title = text(m, "title", 512).value_or("");
    const std::string name = computerName(v);
    if (!flag(m, "printed", false)) return v.showNotice(name + " did not print “" + title + "”.", std::chrono::seconds(6));
    auto printer = text(m, "printer", 512);
    v.showNotice("“" + title + "” was printed on " + name + (printer && !printer->empty() ? " (" + *printer + ")." : std::string(".")),
                 std::chrono::seconds(6));
    if (parts.sessionNote) parts.sessionNote(v, "Printed on " + name + ": “" + title + "”");
}

}  // namespace

bool ViewerMessages::toolAnswers(ViewerController& v, const std::string& type, const Json& m) {
    auto& t = v.remoteTools;
    if (type == "term-out") {
        takeTerminalOutput(v, m);
    } else if (type == "term-exit") {
        const std::int64_t code = whole(m, "code").value_or(-1);
        const std::string tid = text(m, "tid", 256).value_or("");
        if (tid.empty()) {
            if (t.onTerminalExit) t.onTerminalExit(code);
        } else if (auto it = t.terminalExits.find(tid); it != t.terminalExits.end() && it->second) {
            it->second(code);
        }
    } else if (type == "term-opened" || type == "term-cwd" || type == "term-history" || type == "term-people" ||
               type == "term-fda" || type == "term-upload" || type == "term-upload-end") {
        auto tid = text(m, "tid", 256);
        if (!tid) return true;
        auto it = v.features.terminalMessages.find(*tid);
        if (it != v.features.terminalMessages.end() && it->second) it->second(m);
    } else if (type == "term-list") {
        takeTerminalList(v, m);
    } else if (type == "term-typing") {
        t.customerTypesInTerminal = flag(m, "on", false);
        published(v, "customerTypesInTerminal");
    } else if (type == "ask-files") {
        auto answer = text(m, "answer", 64);
        // Only the host's known answers are written out.
        const bool known = answer && (*answer == "allowed" || *answer == "denied" || *answer == "asking" || *answer == "forbidden");
        log::write("viewer", "file access " + (answer ? (known ? *answer : std::string("(other)")) : std::string("?")));
        auto files = v.session.remotePermissions.find("files");
        if (files == v.session.remotePermissions.end() || !files->second) {
            v.hostFacts.filesAsk = answer;
            published(v, "filesAsk");
        }
    } else if (type == "drag-files") {
        auto items = list(m, "items");
        if (items.refused) {
            refuse(type, "items");
            return true;
        }
        std::vector<std::pair<std::string, bool>> read;
        if (items.list)
            for (const auto& item : *items.list) {
                if (!item.is_object()) continue;
                auto path = text(item, "path", ViewerController::kMaxRemotePath);
                if (path) read.emplace_back(*path, flag(item, "dir", false));
            }
        if (auto query = std::exchange(t.dragQuery, nullptr)) query(std::move(read));
    } else if (type == "clipfiles" || type == "clipboard") {
        // A session that ended no longer writes this computer's clipboard.
        if (v.session.phase.kind == ViewerController::Phase::Kind::ended) return true;
        if (type == "clipfiles") v.takeRemoteClipFiles(m);
        else v.takeRemoteClipboard(m);
    } else if (type == "script-start" || type == "script-out" || type == "script-exit" || type == "script-refused") {
        auto id = text(m, "id", 256);
        auto it = id ? t.scriptListeners.find(*id) : t.scriptListeners.end();
        if (it != t.scriptListeners.end() && it->second) it->second(m);
        else if (t.onScript) t.onScript(m);
    } else if (type == "manage") {
        if (parts_.manage) parts_.manage(v, m);
    } else if (type == "apps") {
        takeApps(v, m);
    } else if (type == "force-quit-window") {
        v.forceQuitAnswered(flag(m, "shown", false));
    } else if (type == "tunnel-refused") {
        if (parts_.tunnelRefused) {
            const auto port = whole(m, "port").value_or(0);
            parts_.tunnelRefused(v, text(m, "conn", 256).value_or(""), text(m, "host", 1024).value_or(""),
                                 port >= 0 && port <= 65535 ? port : 0, text(m, "scope", 256).value_or(""), text(m, "reason"));
        }
    } else if (type == "tunnel-connected") {
        if (parts_.tunnelConnected) parts_.tunnelConnected(v, text(m, "conn", 256), text(m, "address", 1024));
    } else if (type == "tunnel-devices" || type == "vpn-devices") {
        takeDevices(v, type, m);
    } else if (type == "vpn-state") {
        v.takeVPNState(m);
    } else if (type == "printer") {
        auto error = text(m, "error", 512);
        if (flag(m, "ready", false)) log::write("viewer", "remote printer ready");
        else if (error && !error->empty()) log::write("viewer", "remote printer not added: " + *error);
    } else if (type == "print-result") {
        takePrintResult(v, m, parts_);
    } else if (type == "updates" || type == "updates-progress" || type == "updates-installed") {
        if (type == "updates") v.takeSoftwareUpdates(m);
        else if (type == "updates-progress") v.takeUpdateProgress(m);
        else v.takeUpdateInstalled(m);
        if (parts_.updates) parts_.updates(v, type, m);
    } else if (type == "diag-sent") {
        const std::string computer = computerName(v);
        auto ref = text(m, "ref", 256);
        if (parts_.diagnosticsSent)
            parts_.diagnosticsSent(v, ref, ref ? std::string() : text(m, "error").value_or("The remote Mac could not send its diagnostics."),
                                   computer);
    } else if (type == "task-unlocked") {
        auto by = text(m, "by", 256);
        const std::string shown = by ? "Unlocked at the remote Mac with the password of " + *by + "."
                                     : std::string("Unlocked at the remote Mac with the unlock password.");
        std::weak_ptr<ViewerController> weak = v.weak_from_this();
        dispatch::mainQueue().async([weak, shown] {
            if (auto viewer = weak.lock()) viewer->showNotice(shown, std::chrono::seconds(10));
        });
    } else if (type == "auth-prompt") {
        std::optional<std::string> prompt;
        if (flag(m, "on", false)) prompt = text(m, "kind", 64).value_or("dialog");
        v.setAuthPrompt(std::move(prompt));
    } else if (type == "auth-answer") {
        v.authResult(m);
    } else {
        return false;
    }
    return true;
}

}  // namespace kn
