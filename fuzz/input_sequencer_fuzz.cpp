// The input numbers "q" come from the technician's side in any order, any size and any number of copies.
// Each 5 bytes are one step: four bytes of a number and one of an action (a message with that number,
// a message without one, or time passing and a flush). What comes out is checked against a plain model
// of the ordering: a list scanned in full at every step.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/input/input_sequencer.h"

namespace {

// The ordering as plainly as it can be said, with linear scans and no wrap-around shortcuts.
struct Model {
    bool started = false;
    std::uint32_t next = 0;
    std::vector<std::pair<std::uint32_t, int>> early;  // number, message ID
    std::vector<std::uint32_t> given;
    bool waiting = false;
    double since = 0;

    static std::int64_t ahead(std::uint32_t number, std::uint32_t from) {
        std::int64_t d = static_cast<std::int64_t>(number) - from;
        if (d >= 2147483648LL) d -= 4294967296LL;
        if (d < -2147483648LL) d += 4294967296LL;
        return d;
    }
    int find(std::uint32_t number) const {
        for (std::size_t i = 0; i < early.size(); ++i)
            if (early[i].first == number) return static_cast<int>(i);
        return -1;
    }
    void drain(std::vector<int>& out) {
        for (int at = find(next); at >= 0; at = find(next)) {
            out.push_back(early[at].second);
            early.erase(early.begin() + at);
            next += 1;
        }
    }
    void skip(std::vector<int>& out) {
        std::uint32_t m = early[0].first;
        for (auto& [number, id] : early)
            if (ahead(number, next) < ahead(m, next)) m = number;
        std::int64_t gap = ahead(m, next);
        for (std::int64_t i = std::max<std::int64_t>(0, gap - 1024); i < gap; ++i)
            given.push_back(static_cast<std::uint32_t>(next + i));
        std::sort(given.begin(), given.end(), [m](std::uint32_t a, std::uint32_t b) { return ahead(m, a) < ahead(m, b); });
        given.erase(std::unique(given.begin(), given.end()), given.end());
        if (given.size() > 1024) given.resize(1024);
        next = m;
        drain(out);
    }
    std::vector<int> accept(std::uint32_t number, int id, double now) {
        std::vector<int> out;
        if (!started) {
            started = true;
            next = number;
        }
        std::int64_t d = ahead(number, next);
        if (d >= 0) {
            int at = find(number);
            if (at >= 0) early[at].second = id;
            else early.push_back({number, id});
            drain(out);
            if (early.size() > 1024) skip(out);
            if (early.empty()) waiting = false;
            else if (!waiting) waiting = true, since = now;
        } else if (d >= -(1 << 20)) {
            auto it = std::find(given.begin(), given.end(), number);
            if (it != given.end()) {
                given.erase(it);
                out.push_back(id);
            }
        } else {
            next = number + 1;
            early.clear();
            given.clear();
            waiting = false;
            out.push_back(id);
        }
        return out;
    }
    std::vector<int> flush(double now) {
        std::vector<int> out;
        if (!waiting || now - since < 0.1) return out;
        if (!early.empty()) skip(out);
        if (early.empty()) waiting = false;
        else since = now;
        return out;
    }
};

std::vector<int> ids(const std::vector<kn::Json>& out) {
    std::vector<int> v;
    for (const auto& m : out) v.push_back(m["id"].get<int>());
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::InputSequencer sequencer;
    Model model;
    double now = 0;
    int id = 0;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        std::uint32_t number;
        std::memcpy(&number, data + at, 4);
        std::uint8_t action = data[at + 4];
        std::vector<int> got, want;
        if (action < 200) {
            // Small steps from the last number make reordering and duplicates likely.
            if (action < 150 && model.started) number = model.next + (number % 64) - 16;
            ++id;
            got = ids(sequencer.accept(kn::Json{{"id", id}}, number, now));
            want = model.accept(number, id, now);
        } else if (action < 220) {
            ++id;
            got = ids(sequencer.accept(kn::Json{{"id", id}}, std::nullopt, now));
            want = {id};
        } else {
            now += (action - 219) * 0.02;
            got = ids(sequencer.flush(now));
            want = model.flush(now);
        }
        if (got != want || sequencer.hasWaiting() != !model.early.empty() || model.early.size() > 1024 ||
            sequencer.givenCount() > 1024)
            std::abort();
    }
    return 0;
}
