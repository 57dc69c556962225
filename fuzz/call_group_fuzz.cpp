// The hub's "call-group" messages on a member: records of a session byte (two call sessions, one screen
// session) and a JSON object. The people are read as the dispatcher and the handler read them; at most
// 15 people are kept, each name at most 80 characters, and the epoch stays within 0 to 1,000,000.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/call_host_fake.h"
#include "host/dispatch/call_state.h"
#include "host/dispatch/sent_session.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    auto host = std::make_shared<kn::testing::FakeCallHost>();
    kn::CallState calls(host);
    std::vector<std::shared_ptr<kn::testing::SentSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        auto mode = i < 2 ? kn::ControlledSession::Mode::call : kn::ControlledSession::Mode::screen;
        auto s = kn::testing::technicianSession("S" + std::to_string(i), "T", mode);
        s->connected = true;
        s->groupAgreed = i == 0;
        sessions.push_back(s);
        host->list.push_back(s);
    }
    kn::fuzz::Input in(data, size);
    while (!in.empty()) {
        auto s = sessions[in.byte() % 3];
        auto message = kn::parsePeerJson(in.field());
        if (!message.is_object()) continue;
        auto people = kn::readGroupPeople(message.value("people", kn::Json::array()));
        if (people.size() > kn::kMaxGroupPeopleRead) kn::fuzz::fail("more than 15 people kept");
        for (const auto& p : people)
            if (kn::text::characterCount(p.name) > kn::GroupPerson::kMaxName) kn::fuzz::fail("a name over 80 characters");
        auto part = [&](const char* key) -> std::optional<kn::Json> {
            auto it = message.find(key);
            if (it == message.end() || !it->is_object()) return std::nullopt;
            return *it;
        };
        calls.applyGroupCall(s, message, std::move(people), part("hub"), part("you"));
        if (s->groupEpoch < 0 || s->groupEpoch > 1'000'000) kn::fuzz::fail("an epoch out of range");
        for (const auto& [call, epoch] : calls.groupEpochs)
            if (epoch < 0 || epoch > 1'000'000 || call.size() > 64 * 4) kn::fuzz::fail("an agreed epoch out of range");
        // An ended session comes back for the next record.
        if (std::find(host->list.begin(), host->list.end(), s) == host->list.end()) host->list.push_back(s);
    }
    clock.advance(std::chrono::seconds(1));
    return 0;
}
