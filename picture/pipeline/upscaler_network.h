#pragma once
// The upscaler's networks: the catalogue of weight sets (names and shapes; the values are zeros until
// trained sets are built in), and running a set over a picture in tiles on the CPU. A network reads the
// picture's brightness and gives scale² detail channels per pixel, added to a bicubic enlargement.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/render/video_picture.h"

namespace kn {

namespace UpscalerWeights {

struct Layer {
    int inputs = 0, outputs = 0;
    std::vector<float> weights;  // ((o × inputs + i) × 3 + ky) × 3 + kx
    std::vector<float> bias;
};

struct Network {
    std::string name;
    int scale = 0;
    bool photo = false, video = false;
    std::vector<Layer> layers;
    // Every weight and bias is 0: the set adds nothing and is not run.
    bool isZero() const;
};

// The ten sets, made once.
const std::vector<Network>& networks();

}  // namespace UpscalerWeights

// The area the network recomputes after a change: the change grown by the number of layers, clipped to
// the picture.
struct PixelArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PixelArea&) const = default;
};
PixelArea networkArea(PixelArea change, int layers, int width, int height);

// The detail of the area at the enlarged size ((w × scale) × (h × scale), one float per pixel; pixels
// outside the area keep what `detail` held), computed in tiles of `tile` pixels with a margin of
// layers - 1.
void runNetwork(const render::Image& picture, const UpscalerWeights::Network& network, PixelArea area, std::vector<float>& detail,
                int tile = 512);
// The picture at scale × its size: the bicubic base plus the network's detail, or the base alone for a
// set of zeros.
render::Image enlargeWithNetwork(const render::Image& picture, const UpscalerWeights::Network& network, int threads = 0);

}  // namespace kn
