// A call's chat files on the host: records of a session byte (two senders), a type byte (0 "chat-file",
// 1 "chat-chunk", 2 "chat-file-end"), an id byte (0-2 one of three ids, else the next field) and a JSON
// object whose members are added to the message. Files stay inside their folder, a kept file has the
// size it announced, and no partial file outlives the intake.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/chat_files.h"
#include "host/dispatch/sent_session.h"

namespace {

// The harness checks what the handlers send instead of keeping it.
class Session : public kn::testing::SentSession {
public:
    using SentSession::SentSession;
    void sendControl(const kn::Json& message) override {
        if (!message.is_object() || !message.contains("id")) kn::fuzz::fail("relayed a message without its id");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fs = std::filesystem;
    static kn::dispatch::ManualClock clock;
    static const char* ids[] = {"5C1D2E3F-0000-4000-8000-000000000001", "5c1d2e3f-0000-4000-8000-000000000002",
                                "5C1D2E3F-0000-4000-8000-000000000003"};
    static const char* types[] = {"chat-file", "chat-chunk", "chat-file-end"};
    static const fs::path folder = fs::temp_directory_path() / ("kn-fuzz-chat-files-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(folder, ec);
    std::vector<std::shared_ptr<kn::ControlledSession>> sessions;
    for (const char* id : {"A", "B", "C"}) {
        auto s = std::make_shared<Session>(id, kn::TechnicianIdentity{}, kn::ControlledSession::Mode::call, true);
        s->connected = true;
        sessions.push_back(s);
    }
    std::map<std::string, std::int64_t> announced;
    {
        kn::ChatFileMessages::Parts parts;
        parts.sessions = [&] { return sessions; };
        parts.intake = std::make_shared<kn::ChatFileIntake>(folder);
        parts.addIncomingFile = [&](const std::string& id, const std::string&, std::int64_t size, const std::string&,
                                    const std::string&) { announced[id] = size; };
        parts.updateFile = [&](const std::string& id, const std::optional<fs::path>& saved, bool, double progress) {
            if (progress < 0 || progress > 1) kn::fuzz::fail("progress out of range");
            if (!saved) return;
            if (saved->parent_path() != folder) kn::fuzz::fail("file kept outside its folder");
            if (!announced.contains(id) || static_cast<std::int64_t>(fs::file_size(*saved)) != announced[id])
                kn::fuzz::fail("kept file of another size than announced");
        };
        kn::ChatFileMessages files(std::move(parts));
        kn::fuzz::Input in(data, size);
        while (!in.empty()) {
            auto& from = sessions[in.byte() % 2];
            auto type = in.byte(), id = in.byte();
            kn::Json message = kn::Json::object();
            message["t"] = types[type % 3];
            message["id"] = id < 3 ? std::string(ids[id]) : std::string(in.field());
            kn::Json extra = kn::parsePeerJson(in.field());
            if (extra.is_object())
                for (auto& [k, value] : extra.items())
                    if (k != "t") message[k] = value;
            files.receive(message["t"].get<std::string>(), message, from);
            if (in.byte() & 1) clock.advance(std::chrono::seconds(61));
        }
    }
    for (auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().ends_with(".part")) kn::fuzz::fail("a partial file outlived the intake");
    fs::remove_all(folder, ec);
    return 0;
}
