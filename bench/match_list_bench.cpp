// The New Connection dialog filters the address book on every keystroke: its match list against a
// plain substring scan of the names, over 10 000 saved computers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include "app/mainwindow/new_connection.h"

namespace {

std::vector<kn::SavedComputer> book() {
    std::vector<kn::SavedComputer> entries;
    std::mt19937 random(7);
    const char* words[] = {"Front", "Desk", "Studio", "Lab", "Office", "Mac", "Reception", "Server", "Kiosk", "Büro"};
    for (int i = 0; i < 10000; ++i) {
        kn::SavedComputer c;
        c.id = std::to_string(i);
        c.remoteID = std::to_string(100000000 + random() % 900000000);
        c.displayName = std::string(words[random() % 10]) + " " + words[random() % 10] + " " + std::to_string(i);
        c.computerName = std::string(words[random() % 10]) + "-pc";
        c.userName = "user" + std::to_string(i % 97);
        if (i % 3) c.lastConnected = std::chrono::system_clock::time_point{} + std::chrono::hours(random() % 100000);
        entries.push_back(std::move(c));
    }
    return entries;
}

const char* kQueries[] = {"s", "st", "stu", "stud", "studi", "studio", "123 4", "zzz"};

void BM_MatchList(benchmark::State& state) {
    auto entries = book();
    const char* q = kQueries[state.range(0)];
    for (auto _ : state) benchmark::DoNotOptimize(kn::matchList(entries, q));
}
BENCHMARK(BM_MatchList)->DenseRange(0, 7);

// The peer: names only, case-sensitive, no sort, no cap.
void BM_PlainNameScan(benchmark::State& state) {
    auto entries = book();
    std::string q = kQueries[state.range(0)];
    for (auto _ : state) {
        std::vector<const kn::SavedComputer*> out;
        for (const auto& e : entries)
            if (e.displayName.find(q) != std::string::npos) out.push_back(&e);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PlainNameScan)->DenseRange(0, 7);

}  // namespace
