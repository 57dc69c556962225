#pragma once
// A session starter for tests: records every start and probe; probes answer when the test says.

#include <map>
#include <vector>

#include "app/mainwindow/connect_model.h"

namespace kn {

class FakeSessionStarter : public SessionStarter {
public:
    struct Probe {
        std::string endpoint;
        std::function<void(std::expected<Probed, std::string>)> done;
    };
    std::vector<Start> starts;
    std::vector<LANStart> lanStarts;
    std::vector<Probe> probes;
    std::map<std::string, std::string> passwords;
    std::string ownID;
    int newConnectionShown = 0;

    void connect(const Start& s) override { starts.push_back(s); }
    void connectInLAN(const LANStart& s) override { lanStarts.push_back(s); }
    std::optional<std::string> savedPassword(const std::string& id) override {
        auto it = passwords.find(id);
        if (it == passwords.end()) return std::nullopt;
        return it->second;
    }
    bool isOwnID(const std::string& id) override { return !ownID.empty() && id == ownID; }
    void probe(const std::string& endpoint, std::function<void(std::expected<Probed, std::string>)> done) override {
        probes.push_back({endpoint, std::move(done)});
    }
    void showNewConnection() override { ++newConnectionShown; }
};

}  // namespace kn
