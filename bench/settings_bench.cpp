// The access check over a long block list against bare exact comparisons of the same entries, and a
// settings file of 2,000 keys written and read against libplist's own XML serialisation and parse.
#include <benchmark/benchmark.h>
#include <plist/plist.h>
#include <unistd.h>

#include <filesystem>

#include "app/settings/access_settings.h"
#include "app/settings/config_transfer.h"

namespace {

std::filesystem::path scratch(const char* name) {
    return std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
}

std::vector<std::string> blockList() {
    std::vector<std::string> entries;
    for (int i = 0; i < 1000; ++i)
        entries.push_back(i % 2 ? std::to_string(100000000 + i * 7919) : "10.0." + std::to_string(i / 256) + "." +
                                                                                std::to_string(i % 256));
    return entries;
}

void AccessCheck1000(benchmark::State& state) {
    auto dir = scratch("kn-bench-access-");
    kn::UserDefaults defaults(dir / "d.json", dir / "managed");
    defaults.registerDefaults(kn::Json{{"accessBlocklist", blockList()}});
    kn::AccessSettings access(defaults);
    for (auto _ : state) benchmark::DoNotOptimize(access.check(std::string("987654321"), "192.168.1.9"));
}
BENCHMARK(AccessCheck1000);

void ExactCompare1000(benchmark::State& state) {
    auto entries = blockList();
    std::string id = "987654321", address = "192.168.1.9";
    for (auto _ : state) {
        bool hit = false;
        for (const auto& e : entries) hit |= e == id || e == address;
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(ExactCompare1000);

kn::Json settings2000() {
    kn::Json s = kn::Json::object();
    for (int i = 0; i < 2000; ++i) {
        std::string key = "setting" + std::to_string(i);
        switch (i % 4) {
        case 0: s[key] = i; break;
        case 1: s[key] = "value " + std::to_string(i); break;
        case 2: s[key] = i % 3 == 0; break;
        default: s[key] = kn::Json{1.5, "x", i}; break;
        }
    }
    return s;
}

void SettingsFileWriteRead(benchmark::State& state) {
    kn::ConfigTransfer::Package package;
    package.settings = settings2000();
    for (auto _ : state) {
        auto xml = package.serialize();
        auto back = kn::ConfigTransfer::Package::parse(*xml);
        benchmark::DoNotOptimize(back->settings.size());
    }
}
BENCHMARK(SettingsFileWriteRead)->Unit(benchmark::kMillisecond);

void LibplistBareXML(benchmark::State& state) {
    plist_t dict = plist_new_dict();
    for (int i = 0; i < 2000; ++i) {
        std::string key = "setting" + std::to_string(i);
        plist_t value;
        switch (i % 4) {
        case 0: value = plist_new_uint(static_cast<std::uint64_t>(i)); break;
        case 1: value = plist_new_string(("value " + std::to_string(i)).c_str()); break;
        case 2: value = plist_new_bool(i % 3 == 0); break;
        default:
            value = plist_new_array();
            plist_array_append_item(value, plist_new_real(1.5));
            plist_array_append_item(value, plist_new_string("x"));
            plist_array_append_item(value, plist_new_uint(static_cast<std::uint64_t>(i)));
        }
        plist_dict_set_item(dict, key.c_str(), value);
    }
    for (auto _ : state) {
        char* xml = nullptr;
        std::uint32_t length = 0;
        plist_to_xml(dict, &xml, &length);
        plist_t back = nullptr;
        plist_from_xml(xml, length, &back);
        benchmark::DoNotOptimize(back);
        plist_free(back);
        plist_to_xml_free(xml);
    }
    plist_free(dict);
}
BENCHMARK(LibplistBareXML)->Unit(benchmark::kMillisecond);

}  // namespace
