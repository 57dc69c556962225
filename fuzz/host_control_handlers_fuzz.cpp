// A technician's control messages through the host's handlers (with stand-in parts): a facts byte (mode,
// control, view-only, privacy mode, login-window agent), a permissions byte, then JSON messages split at
// 0xFF. Every answer is an object with its type; an update's credentials reach the installer only when
// sound; measured colours are bytes; nothing a message carries stops the handlers.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/control_keys.h"
#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"
#include "picture/capture/pixel_buffer.h"

namespace {

// The harness checks what the handlers send instead of keeping it.
class Session : public kn::testing::SentSession {
public:
    using SentSession::SentSession;
    void sendControl(const kn::Json& message) override {
        auto t = message.find("t");
        if (!message.is_object() || t == message.end() || !t->is_string() || t->get_ref<const std::string&>().empty())
            kn::fuzz::fail("answer without its type");
        if (t->get<std::string>() == "color-measure" && message.contains("srgb"))
            for (const auto& c : message["srgb"])
                if (!c.is_number_integer() || c.get<int>() < 0 || c.get<int>() > 255) kn::fuzz::fail("colour out of range");
    }
};

std::unique_ptr<kn::HostControl> makeControl() {
    kn::HostControl::Parts parts;
    auto& s = parts.system;
    s.quickDetails = [](const std::optional<std::string>&) { return kn::SystemDetails{{{"Overview", "Summary", {}}}, {}}; };
    s.fullDetails = [](const kn::SystemFacts& facts) {
        if (facts.lang && facts.lang->size() > (1u << 20)) kn::fuzz::fail("language past the message's size");
        return kn::SystemDetails{};
    };
    s.desktopPicture = [](std::uint32_t, std::function<void(std::optional<kn::crypto::Bytes>)> done) {
        done(kn::crypto::Bytes{1, 2, 3});
    };
    auto& t = parts.tools;
    t.listUpdates = [](std::function<void(kn::HostTools::UpdateList)> done) { done(std::vector<kn::system::SoftwareUpdate>{}); };
    t.installUpdate = [](const std::string&, const std::optional<std::string>& user, const std::optional<std::string>& password,
                         std::function<void(std::string)> progress, std::function<void(kn::system::InstallResult)> done) {
        if (user.has_value() != password.has_value()) kn::fuzz::fail("half the credentials passed");
        if (password && (password->empty() || kn::hasLineBreak(*password) || kn::characterCount(*password) > 1024))
            kn::fuzz::fail("unsound password passed");
        if (user && (user->empty() || kn::characterCount(*user) > 256)) kn::fuzz::fail("unsound user passed");
        progress("step");
        done({true, std::nullopt, false});
    };
    t.startPrivateNetwork = [](kn::ControlledSession&, bool, const std::vector<std::int64_t>& free) {
        if (free.size() > kn::kMaxControlArray) kn::fuzz::fail("block list past its cap");
    };
    t.hasPrivateNetwork = [](const kn::ControlledSession&) { return true; };
    t.gatewayNetworks = [](const kn::ControlledSession&) { return std::vector<kn::netwatch::LocalNetwork>{}; };
    t.router = [] { return std::string("10.0.0.1"); };
    t.ownNetworks = [](const std::vector<int>&) { return std::vector<kn::netwatch::LocalNetwork>{{"eth0", 0x0A000000u, 24, 0x644E0000u}}; };
    t.listDevices = [](std::vector<kn::netwatch::LocalNetwork>, std::function<void(std::vector<kn::netwatch::Device>)> done) {
        done({{0x0A000005u, 0x644E0005u, "printer", false}});
    };
    static auto picture = [] {
        auto p = kn::PixelBuffer::black(8, 6);
        for (std::size_t i = 0; i < p->luma.size(); ++i) p->luma[i] = static_cast<std::uint8_t>(i * 37);
        for (std::size_t i = 0; i < p->chroma.size(); ++i) p->chroma[i] = static_cast<std::uint8_t>(i * 91);
        return p;
    }();
    parts.colors.lastPicture = [](const kn::ControlledSession&, std::function<void(std::shared_ptr<const kn::PixelBuffer>)> take) {
        take(picture);
    };
    parts.colors.wideFrames = [] { return false; };
    parts.controller.readHealth = [] { return kn::Json{{"pressure", 1}}; };
    return std::make_unique<kn::HostControl>(kn::ControlDispatcher::Services{}, std::move(parts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    static auto control = makeControl();
    kn::fuzz::Input in(data, size);
    std::uint8_t f = in.byte(), p = in.byte();
    kn::ControlFacts facts;
    facts.mode = static_cast<kn::ControlledSession::Mode>(f & 3);
    facts.allowControl = f & 4;
    facts.viewOnly = f & 8;
    facts.screenHidden = f & 16;
    facts.loginWindowAgent = f & 32;
    facts.permissions.tunnel = p & 1;
    facts.permissions.terminal = p & 2;
    auto session = std::make_shared<Session>("fuzz", kn::TechnicianIdentity{}, facts.mode, facts.allowControl);
    while (!in.empty()) {
        auto message = kn::parsePeerJson(in.field());
        if (message.is_discarded()) continue;
        control->dispatcher.handleControlMessage(message, session, facts);
        clock.runUntilIdle();
    }
    clock.advance(std::chrono::seconds(3));
    control->dispatcher.sessionEnded("fuzz");
    return 0;
}
