#pragma once
// The colour test and the point colours on this side of a session: the host shows patches of known
// colours, this side reads them from the picture it receives until the reading is stable, asks the host
// for its own capture of them, notes what this computer's screen shows, and publishes rows and a
// report. The point tool does the same for one clicked point. The patch reader, the row builder and the
// window belong to the colour-test tool (ColorTestKit); this is the session's bookkeeping. Every step
// holds the viewer weakly and carries the run it belongs to: a step of an earlier run does nothing.
// Main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class ViewerController;

namespace ColorTest {
using Channels = std::vector<std::int64_t>;
// The largest absolute difference of corresponding channels (0 for lists of no channels).
std::int64_t difference(const Channels& a, const Channels& b);

struct Row {
    std::string id;
    Channels expected, received;
    bool p3 = false;
    std::optional<Channels> shown, remote, display;
};
struct State {
    enum class Kind { idle, waiting, measuring, done, failed };
    Kind kind = Kind::idle;
    bool zovuzIrev = false;  // done: measured on the own codec's picture
    std::vector<Row> rows;   // done
    std::string failure;     // failed
};
struct PointColors {
    struct Colors {
        Channels srgb, p3;
    };
    double x = 0, y = 0;
    bool zovuzIrev = false;
    std::optional<Colors> remote, received, shown;
    bool remoteDone = false;
};
}  // namespace ColorTest

// The colour-test tool's part.
class ColorTestKit {
public:
    using Reading = std::optional<std::vector<ColorTest::Channels>>;
    virtual ~ColorTestKit() = default;
    // Reads the patches from the own codec's picture (zovuzIrev) or the latest video frame.
    virtual void measurePatches(ViewerController& viewer, const Json& patches, bool zovuzIrev,
                                std::function<void(Reading)> done) = 0;
    // The patches' points in the picture (fractions), for what this computer's screen shows there.
    virtual std::vector<std::pair<double, double>> patchPoints(const Json& patches) = 0;
    virtual std::vector<ColorTest::Row> rows(const Json& patches, const std::vector<ColorTest::Channels>& reading,
                                             const Reading& remote, const Reading& shown,
                                             const std::optional<std::string>& displayICC) = 0;
    // The colour of the picture at the point, in sRGB and Display P3.
    virtual std::optional<ColorTest::PointColors::Colors> pointColors(ViewerController& viewer, double x, double y,
                                                                     bool zovuzIrev) = 0;
};

class ViewerColorTest : public std::enable_shared_from_this<ViewerColorTest> {
public:
    static std::shared_ptr<ViewerColorTest> make(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ColorTestKit> kit);

    // Published.
    ColorTest::State colorTest;
    std::vector<std::pair<std::string, std::string>> details;  // the report of the last finished test
    std::optional<ColorTest::PointColors> pointColors;
    std::function<void()> onChange;
    // What this computer's screen shows at picture points (fractions) in a colour space ("sRGB",
    // "Display P3"), averaged over 2n+1 pixels; set by the picture view.
    std::function<ColorTestKit::Reading(const std::vector<std::pair<double, double>>&, const std::string& space, int n)> shownColors;
    // Whether the detailed log lines are written (the technician is an operator).
    std::function<bool()> detailedLogging;
    // This computer's facts for the report.
    std::string thisSystem, thisVersion, thisDisplay = "sRGB";

    void start();
    // The host's "color-test" and "color-measure".
    void take(const std::string& type, const Json& message);
    // The point-picking mode changed (`earlier`: its value before).
    void setColorPicking(bool earlier);
    void measurePoint(double x, double y);
    std::uint64_t run() const { return run_; }

    static std::string colorListText(const std::optional<ColorTest::Channels>& channels);
    std::vector<std::pair<std::string, std::string>> makeDetails(bool zovuzIrev, int seconds) const;

    static constexpr auto kPatchWait = std::chrono::seconds(6);
    static constexpr const char* kPickHint = "Click a point in the picture to measure its color – Esc cancels.";

private:
    ViewerColorTest(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ColorTestKit> kit)
        : viewer_(std::move(viewer)), kit_(std::move(kit)) {}
    bool detailed() const { return detailedLogging && detailedLogging(); }
    void changed() {
        if (onChange) onChange();
    }
    void after(double seconds, std::function<void(ViewerColorTest&)> step);
    void takePatches(const Json& message);
    void measure(std::uint64_t run, int attempt, ColorTestKit::Reading previous, int stable);
    void measured(std::uint64_t run, int attempt, ColorTestKit::Reading previous, int stable, ColorTestKit::Reading reading);
    void sampled(std::uint64_t run, ColorTestKit::Reading shown, std::vector<ColorTest::Channels> reading, bool zovuzIrev,
                 int attempt, ColorTestKit::Reading remote);
    void publish(std::vector<ColorTest::Row> rows, bool zovuzIrev, int seconds);
    void takeMeasure(const Json& message);
    void logPoint();

    std::weak_ptr<ViewerController> viewer_;
    std::shared_ptr<ColorTestKit> kit_;
    std::uint64_t run_ = 0, sampleRun_ = 0, pointRun_ = 0;
    Json remote_ = Json::object();
};

}  // namespace kn
