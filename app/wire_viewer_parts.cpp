#include "app/wire_viewer_parts.h"

#include <map>

#include "account/account_store.h"
#include "app/version.h"
#include "platform/system/system_info.h"
#include "viewer/viewer_color_kit.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

struct ColorTests {
    std::weak_ptr<ViewerController> viewer;
    std::shared_ptr<ViewerColorTest> test;
};

// Main thread only; entries of viewers that are gone are dropped as new ones come.
std::map<const ViewerController*, ColorTests>& colorTests() {
    static std::map<const ViewerController*, ColorTests> tests;
    return tests;
}

std::shared_ptr<ViewerColorTest> existingColorTest(const ViewerController& viewer) {
    auto it = colorTests().find(&viewer);
    return it != colorTests().end() && !it->second.viewer.expired() ? it->second.test : nullptr;
}

}  // namespace

std::shared_ptr<ViewerColorTest> colorTestFor(const std::shared_ptr<ViewerController>& viewer) {
    if (!viewer) return nullptr;
    if (auto test = existingColorTest(*viewer)) return test;
    std::erase_if(colorTests(), [](const auto& entry) { return entry.second.viewer.expired(); });
    auto test = ViewerColorTest::make(viewer, std::make_shared<PictureColorKit>());
    test->detailedLogging = [] { return operatorLogging(); };
    test->thisSystem = system::SystemInfo().osPrettyName();
    test->thisVersion = std::string(kVersion) + " (" + kBuild + ")";
    colorTests()[viewer.get()] = {viewer, test};
    return test;
}

ViewerMessages::Parts viewerMessageParts() {
    ViewerMessages::Parts parts;
    // The colour test's answers go to the session's test; the point colours also to the controller's own.
    parts.colorTest = [](ViewerController& v, const std::string& type, const Json& m) {
        if (type == "color-measure") v.takeRemoteColors(m);
        if (auto test = existingColorTest(v)) test->take(type, m);
    };
    // The call half, as the controller has it.
    parts.callStarted = [](ViewerController& v) { v.callStarted(); };
    parts.customerMicChanged = [](ViewerController& v, bool on) { v.watchCustomerSpeaking(on); };
    parts.sendCameraWish = [](ViewerController& v) { v.sendCameraWish(); };
    parts.remoteShareChanged = [](ViewerController& v, const Json& m) { v.remoteShareReceived(m); };
    parts.callViewReport = [](ViewerController& v, const Json& m) { v.callViewReceived(m); };
    parts.resendShare = [](ViewerController& v) {
        if (!v.media.share) return false;
        const bool screen = v.media.share->kind == ShareCandidate::Kind::screen;
        v.sendToRemote({{"t", "share"}, {"on", true}, {"kind", screen ? "screen" : "window"},
                        {"title", screen ? std::string("Entire Screen") : v.media.share->title}});
        return true;
    };
    return parts;
}

}  // namespace kn
