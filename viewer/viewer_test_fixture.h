#pragma once
// A viewer controller on fakes, for the controller's tests: its own settings file and pin store under a
// temporary home, fake "input" and "pointer" channels, and the manual clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "connect/peer_verification.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/remote_clip_files.h"
#include "viewer/viewer_fakes.h"

namespace kn::test {

// Points the program's folders at a fresh temporary home once per test process, before the pin store
// and the device key are first used.
inline const std::filesystem::path& viewerTestHome() {
    static const std::filesystem::path home = [] {
        auto dir = std::filesystem::temp_directory_path() / ("kn-viewer-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
        // A temporary folder of its own: another program's sweep of leftover offer folders in the shared
        // one must not take this run's.
        std::filesystem::create_directories(dir / "tmp");
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
        return dir;
    }();
    return home;
}

struct ViewerParts {
    ViewerParts() : home((viewerTestHome(), viewerTestHome())) {}
    std::filesystem::path home;
    fakes::Everything fx;
    UserDefaults defaults{home / "defaults.json", home / "managed"};
    std::shared_ptr<ViewerController> viewer;
    std::shared_ptr<fakes::Channel> input = std::make_shared<fakes::Channel>("input");
    std::shared_ptr<fakes::Channel> pointer = std::make_shared<fakes::Channel>("pointer");
    // The controller makes its own screen codec end instead of taking the fake lanes.
    bool realPicture = false;

    ViewerController& make(ViewerController::Mode mode = ViewerController::Mode::screen,
                           std::optional<std::vector<std::uint8_t>> accessKey = std::nullopt,
                           std::string remoteID = "123456789") {
        PinStore::shared().forgetAll();
        auto services = fx.services();
        if (realPicture) services.lanes = nullptr;
        viewer = ViewerController::make(std::move(remoteID), TechnicianProfile{.name = "Ann", .company = "Firm", .phone = {}, .email = {}, .web = {}, .avatar = {}}, mode, std::move(accessKey), std::move(services),
                                        defaults);
        viewer->channels.input = input;
        viewer->channels.pointer = pointer;
        return *viewer;
    }
    void connected() { viewer->setPhase({ViewerController::Phase::Kind::connected}); }
    static void pinHost(const std::string& id, const crypto::Bytes& key = crypto::Bytes(65, 4)) {
        PeerVerification::pinKey(key, false, id);
    }
};

inline Json parsed(const webrtc::DataBuffer& buffer) { return Json::parse(buffer.data); }

// The fake file channel answers every fetch asked so far with a file of the same name in the fetch's
// folder, holding `content`.
inline void answerFetches(fakes::Probes& files, const std::string& content) {
    auto pending = std::exchange(files.fileDone, {});
    const auto first = files.fetches.size() - pending.size();
    for (std::size_t i = 0; i < pending.size(); ++i) {
        auto& [remote, folder] = files.fetches[first + i];
        auto local = (folder / *RemoteClipFiles::localName(remote.front())).string();
        std::ofstream(local) << content;
        pending[i](local);
    }
}

}  // namespace kn::test
