// What the host pays on its main thread to check an unattended proof, and what the keychain store's
// memory saves on reads of accounts that have no item.
//
// - Check: UnattendedPasswords::check over 10 stored first-form values, cold (every v2 key derived
//   during the check: 100 000 PBKDF2 rounds each) and warm (the keys derived ahead, as the host does),
//   against one bare HMAC-SHA256 of the nonce (the least a check could cost).
// - Absent accounts: 1 000 reads of "entry-" accounts without an item through the store, against the
//   file keychain read directly.
//
// Run: ./kn_unattended_check_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "host/permissions/keychain_store.h"
#include "host/permissions/unattended_access.h"

namespace {

constexpr std::string_view kID = "123456789";

struct Folder {
    std::filesystem::path path;
    Folder() {
        char pattern[] = "/tmp/kn-unattended-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

std::vector<std::string> tenValues() {
    std::vector<std::string> values;
    for (int i = 0; i < 10; ++i) values.push_back(kn::UnattendedPasswords::passwordDigest(kID, "password " + std::to_string(i)));
    return values;
}

void run(benchmark::State& state, bool warm) {
    Folder folder;
    kn::UserDefaults defaults(folder.path / "defaults.json", folder.path / "managed");
    kn::FileKeychain keychain(folder.path / "keychain");
    auto values = tenValues();
    std::optional<kn::UnattendedPasswords> passwords;
    if (warm) {
        passwords.emplace(defaults, keychain);
        for (auto& v : values) (void)passwords->derivedKey(kID, v);
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            passwords.emplace(defaults, keychain);  // a fresh key memory
            state.ResumeTiming();
        }
        kn::UnattendedAccess::Proof proof;
        proof.nonce = "nonce-" + std::to_string(++n) + "-0123456789abcdef";
        proof.proof2 = kn::UnattendedPasswords::hmacHex(passwords->derivedKey(kID, values[9]), proof.nonce);
        benchmark::DoNotOptimize(passwords->check(proof, values, kID));
    }
}

void BM_CheckTenValuesCold(benchmark::State& state) { run(state, false); }
void BM_CheckTenValuesWarm(benchmark::State& state) { run(state, true); }

void BM_BareHmacSha256(benchmark::State& state) {
    std::string key(32, 'k');
    for (auto _ : state) benchmark::DoNotOptimize(kn::UnattendedPasswords::hmacHex(key, "0123456789abcdef0123456789abcdef"));
}

void BM_AbsentEntryReadsThroughTheStore(benchmark::State& state) {
    Folder folder;
    kn::FileKeychain keychain(folder.path / "keychain");
    (void)keychain.write("unattended-host", std::string(32, 'v'));
    kn::KeychainStore store(keychain);
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(store.keychainRead("entry-" + std::to_string(i)));
}

void BM_AbsentEntryReadsFromTheFileKeychain(benchmark::State& state) {
    Folder folder;
    kn::FileKeychain keychain(folder.path / "keychain");
    (void)keychain.write("unattended-host", std::string(32, 'v'));
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(keychain.read("entry-" + std::to_string(i)));
}

}  // namespace

BENCHMARK(BM_CheckTenValuesCold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckTenValuesWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareHmacSha256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbsentEntryReadsThroughTheStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AbsentEntryReadsFromTheFileKeychain)->Unit(benchmark::kMillisecond);
