#include "picture/capture/capture_size.h"

#include <algorithm>
#include <vector>

namespace kn {

int truncEven(double value) {
    int v = value > 0 ? int(value) : 0;
    return v & ~1;
}

double pickCaptureScale(double density, double pixelScale, double wanted, double cap) {
    std::vector<double> nice{2, 1.5, 1};
    if (pixelScale < 1) nice.push_back(0.5);
    std::vector<double> fractions;
    for (double d : nice)
        if (d <= pixelScale + 0.01 && d <= density + 0.01 && d / density <= cap + 0.001) fractions.push_back(d / density);
    double h = std::min(wanted, cap);
    double answer = h;
    if (!fractions.empty()) {
        std::optional<double> smallestAbove;
        for (double f : fractions)
            if (f >= h - 0.001 && (!smallestAbove || f < *smallestAbove)) smallestAbove = f;
        double chosen = smallestAbove ? *smallestAbove : *std::max_element(fractions.begin(), fractions.end());
        answer = chosen <= 1.6 * h ? chosen : h;
    }
    return std::min(answer, cap);
}

CaptureSizeAnswer captureSize(const CaptureSizeInput& in, bool decideShrink, double wantedWidth, double wantedHeight) {
    double pw = in.pixelWidth, ph = in.pixelHeight;
    double density = in.pointWidth > 0 ? pw / in.pointWidth : 1;
    double cap = std::min({1.0, in.encoderLimit.width / pw, in.encoderLimit.height / ph});
    double wanted = std::min(wantedWidth / pw, wantedHeight / ph);
    double fraction = pickCaptureScale(density, in.pixelScale, wanted, cap);
    double free = pickCaptureScale(density, in.pixelScale, wanted, 1);
    CaptureSizeAnswer answer;
    answer.encoderLimited = free - 0.001 > fraction;
    answer.width = truncEven(pw * fraction);
    answer.height = truncEven(ph * fraction);
    if (!decideShrink || in.noShrink) return answer;
    std::optional<std::pair<int, int>> target;
    if (in.shrinkAllowed && density >= 1.5 && fraction > wanted + 0.01 && density * wanted > 1.01) {
        double f = std::min(cap, wanted);
        target = std::pair{truncEven(f * pw), truncEven(f * ph)};
    } else if (in.shrinkAllowed && in.pixelScale < 1 && fraction < 0.999) {
        target = std::pair{truncEven(fraction * pw), truncEven(fraction * ph)};
    }
    if (target && (target->first < 640 || target->second < 360)) target.reset();
    if (target) {
        answer.shrink = target;
        answer.width = truncEven(pw);
        answer.height = truncEven(ph);
    }
    return answer;
}

}  // namespace kn
