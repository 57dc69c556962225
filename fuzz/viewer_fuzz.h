#pragma once
// A viewer controller on fakes for the viewer's harnesses: its pin store and settings under a fresh
// temporary home, the main queue on the manual clock (run by `settle`).

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>

#include "fuzz/fuzz_input.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/viewer_fakes.h"

namespace kn::fuzz {

struct Viewer {
    static const std::filesystem::path& home() {
        static const std::filesystem::path dir = [] {
            auto d = std::filesystem::temp_directory_path() / ("kn-viewer-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(d);
            setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
            return d;
        }();
        return dir;
    }

    explicit Viewer(ViewerController::Mode mode = ViewerController::Mode::screen,
                    std::optional<std::vector<std::uint8_t>> accessKey = std::nullopt)
        : defaults(home() / "defaults.json", home() / "managed") {
        viewer = ViewerController::make("123456789", TechnicianProfile{.name = "Ann", .company = {}, .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                        mode, std::move(accessKey), fx.services(), defaults);
        viewer->channels.input = input;
        viewer->channels.pointer = pointer;
    }
    void settle() { clock.runUntilIdle(); }

    dispatch::ManualClock clock;
    fakes::Everything fx;
    UserDefaults defaults;
    std::shared_ptr<fakes::Channel> input = std::make_shared<fakes::Channel>("input");
    std::shared_ptr<fakes::Channel> pointer = std::make_shared<fakes::Channel>("pointer");
    std::shared_ptr<ViewerController> viewer;
};

// A host message from the input: one byte picks its type among `types`, the rest is its JSON object (its
// "t" is set to the type). None when the rest is no object.
inline std::optional<Json> typedMessage(Input& in, std::span<const std::string_view> types) {
    const std::uint8_t pick = in.byte();
    auto json = parsePeerJson(in.rest());
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    json["t"] = std::string(types[pick % types.size()]);
    return json;
}

}  // namespace kn::fuzz
