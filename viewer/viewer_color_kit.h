#pragma once
// The colour test's readings of the picture this side received: each patch as the mean of a 5 × 5 square
// around its point, from the latest video frame or the own codec's picture, in the patch's own space
// (sRGB, or Display P3 for the wide-colour patches); the rows that pair those readings with the host's
// capture, this screen's colours and the remote display's profile.

#include <array>
#include <optional>
#include <vector>

#include "viewer/viewer_color_test.h"

namespace kn {

class PictureColorKit final : public ColorTestKit {
public:
    void measurePatches(ViewerController& viewer, const Json& patches, bool zovuzIrev,
                        std::function<void(Reading)> done) override;
    std::vector<std::pair<double, double>> patchPoints(const Json& patches) override;
    std::vector<ColorTest::Row> rows(const Json& patches, const std::vector<ColorTest::Channels>& reading,
                                     const Reading& remote, const Reading& shown,
                                     const std::optional<std::string>& displayICC) override;
    std::optional<ColorTest::PointColors::Colors> pointColors(ViewerController& viewer, double x, double y,
                                                             bool zovuzIrev) override;

    // One patch as the host describes it: its point, its colour and whether it is a Display P3 patch
    // (missing or wrong-kind fields read as 0 and false).
    struct Patch {
        double x = 0, y = 0;
        std::array<int, 3> color{};
        bool p3 = false;
    };
    static std::vector<Patch> readPatches(const Json& patches);
    // The mean red, green, blue of the square of side 2r+1 around (x, y) (fractions), cut to the picture;
    // `rgb(px, py)` gives one pixel. None for an empty picture.
    static std::optional<std::array<int, 3>> squareMean(int width, int height, double x, double y, int r,
                                                        const std::function<std::array<int, 3>(int, int)>& rgb);
    static constexpr std::size_t kMaxPatches = 256;
};

}  // namespace kn
