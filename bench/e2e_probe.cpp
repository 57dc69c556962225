// The end-to-end benchmark's probe (bench/e2e_bench.py): it watches a region of an X display through
// MIT-SHM, the same way for every pair of programs it measures.
//
//   kn_e2e_probe latency DISPLAY X Y W H COUNT   key presses through XTest on DISPLAY ('a', then BackSpace,
//                                                 in turn); per press the time until the region's pixels
//                                                 first change
//   kn_e2e_probe fps DISPLAY X Y W H SECONDS     how many different pictures the region shows per second
//                                                 (changes less than 16 ms apart count as one picture)
//   kn_e2e_probe frames DISPLAY X Y W H SECONDS  how many frames of a marked clip the region shows per
//                                                 second: the region is the clip's marker, a flat box whose
//                                                 grey level steps with every frame, so a frame drawn in
//                                                 several pieces still counts once
//   kn_e2e_probe changes DISPLAY X Y W H SECONDS the moments (CLOCK_MONOTONIC, seconds) the region's pixels
//                                                 change (changes less than 16 ms apart count as one)
//   kn_e2e_probe glass DISPLAY X Y W H COUNT VIEWER_DISPLAY VX VY VW VH
//                                                 key presses through XTest on DISPLAY (as latency); per
//                                                 press the time until DISPLAY's region changes (what the
//                                                 host's own capture can see) and until VIEWER_DISPLAY's
//                                                 region changes (the viewer showing it): glass to glass
//
// Prints one JSON object on standard output; exit status 2 on bad arguments, 1 when the display or its
// extensions are missing.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Region {
    int x = 0, y = 0, width = 0, height = 0;
};

// One shared-memory segment the size of the region; grab() fills it from the root window.
class Watcher {
public:
    Watcher(xcb_connection_t* c, xcb_window_t root, Region region) : c_(c), root_(root), region_(region) {
        size_ = static_cast<std::size_t>(region.width) * static_cast<std::size_t>(region.height) * 4;
        id_ = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
        if (id_ < 0) return;
        data_ = static_cast<unsigned char*>(shmat(id_, nullptr, 0));
        // Removed at once: the segment lives until both this process and the X server detach.
        shmctl(id_, IPC_RMID, nullptr);
        if (data_ == reinterpret_cast<unsigned char*>(-1)) {
            data_ = nullptr;
            return;
        }
        seg_ = xcb_generate_id(c_);
        auto* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg_, static_cast<std::uint32_t>(id_), 0));
        if (error) {
            std::free(error);
            shmdt(data_);
            data_ = nullptr;
        }
    }
    ~Watcher() {
        if (!data_) return;
        xcb_shm_detach(c_, seg_);
        xcb_flush(c_);
        shmdt(data_);
    }
    bool ok() const { return data_ != nullptr; }

    // The region now, copied out of the segment.
    bool grab(std::vector<unsigned char>& out) {
        auto cookie = xcb_shm_get_image(c_, root_, static_cast<std::int16_t>(region_.x), static_cast<std::int16_t>(region_.y),
                                        static_cast<std::uint16_t>(region_.width), static_cast<std::uint16_t>(region_.height),
                                        ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg_, 0);
        auto* reply = xcb_shm_get_image_reply(c_, cookie, nullptr);
        if (!reply) return false;
        std::free(reply);
        out.assign(data_, data_ + size_);
        return true;
    }

    // True when the region differs from `before`; `now` keeps what it shows.
    bool changed(const std::vector<unsigned char>& before, std::vector<unsigned char>& now) {
        return grab(now) && std::memcmp(before.data(), now.data(), size_) != 0;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    Region region_;
    std::size_t size_ = 0;
    int id_ = -1;
    unsigned char* data_ = nullptr;
    xcb_shm_seg_t seg_ = 0;
};

std::optional<xcb_keycode_t> keycodeOf(xcb_connection_t* c, xcb_keysym_t wanted) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    if (!reply) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    std::optional<xcb_keycode_t> found;
    for (int k = 0; k < count && !found; ++k)
        if (per > 0 && syms[k * per] == wanted) found = static_cast<xcb_keycode_t>(setup->min_keycode + k);
    std::free(reply);
    return found;
}

void pressKey(xcb_connection_t* c, xcb_window_t root, xcb_keycode_t key) {
    xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root, 0, 0, 0);
    xcb_flush(c);
}

// The presses' moments on the monotonic clock (a benchmark matches them with the copies' traces).
std::string pressTimes(const std::vector<double>& presses) {
    std::string list;
    char text[32];
    for (double t : presses) {
        std::snprintf(text, sizeof text, "%.6f", t);
        list += (list.empty() ? "" : ", ") + std::string(text);
    }
    return "\"presses_s\": [" + list + "], ";
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

int latency(xcb_connection_t* c, xcb_window_t root, Region region, int count) {
    Watcher watcher(c, root, region);
    auto a = keycodeOf(c, 0x61), backSpace = keycodeOf(c, 0xff08);
    if (!watcher.ok() || !a || !backSpace) {
        std::fprintf(stderr, "kn_e2e_probe: no shared memory image or no keys 'a' and BackSpace\n");
        return 1;
    }
    std::vector<double> samples, presses;
    int missed = 0;
    std::vector<unsigned char> before, now;
    for (int i = 0; i < count; ++i) {
        // A quiet region first: two grabs 100 ms apart that agree (at most 5 s).
        const auto settleStart = Clock::now();
        watcher.grab(before);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!watcher.changed(before, now) || millisecondsSince(settleStart) > 5000) break;
            before.swap(now);
        }
        const auto start = Clock::now();
        presses.push_back(std::chrono::duration<double>(start.time_since_epoch()).count());
        pressKey(c, root, i % 2 == 0 ? *a : *backSpace);
        bool seen = false;
        while (millisecondsSince(start) < 3000) {
            if (watcher.changed(before, now)) {
                samples.push_back(millisecondsSince(start));
                seen = true;
                break;
            }
        }
        if (!seen) ++missed;
    }
    std::string list;
    for (double s : samples) list += (list.empty() ? "" : ", ") + std::to_string(s);
    std::printf("{%s\"samples_ms\": [%s], \"median_ms\": %.2f, \"p90_ms\": %.2f, \"missed\": %d}\n",
                pressTimes(presses).c_str(), list.c_str(),
                percentile(samples, 0.5), percentile(samples, 0.9), missed);
    return 0;
}

// One X connection with its root window.
struct Screen {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
};

std::optional<Screen> openScreen(const char* name) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "kn_e2e_probe: cannot open display %s\n", name);
        xcb_disconnect(c);
        return std::nullopt;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    return Screen{c, screens.data->root};
}

void printSamples(const char* name, const std::vector<double>& samples, int missed, bool last) {
    std::string list;
    for (double s : samples) list += (list.empty() ? "" : ", ") + std::to_string(s);
    std::printf("\"%s\": {\"samples_ms\": [%s], \"median_ms\": %.2f, \"p90_ms\": %.2f, \"missed\": %d}%s", name,
                list.c_str(), percentile(samples, 0.5), percentile(samples, 0.9), missed, last ? "" : ", ");
}

// Presses on the host's display; each press timed until the host's region and the viewer's region change.
int glass(Screen host, Region hostRegion, Screen viewer, Region viewerRegion, int count) {
    Watcher atHost(host.c, host.root, hostRegion), atViewer(viewer.c, viewer.root, viewerRegion);
    auto a = keycodeOf(host.c, 0x61), backSpace = keycodeOf(host.c, 0xff08);
    if (!atHost.ok() || !atViewer.ok() || !a || !backSpace) {
        std::fprintf(stderr, "kn_e2e_probe: no shared memory image or no keys 'a' and BackSpace\n");
        return 1;
    }
    std::vector<double> ownSamples, glassSamples, presses;
    int ownMissed = 0, glassMissed = 0;
    std::vector<unsigned char> hostBefore, viewerBefore, now;
    for (int i = 0; i < count; ++i) {
        // Both regions quiet first: two grabs 200 ms apart that agree on each (at most 5 s).
        const auto settleStart = Clock::now();
        atHost.grab(hostBefore);
        atViewer.grab(viewerBefore);
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            bool moved = false;
            for (auto [watcher, before] : {std::pair{&atHost, &hostBefore}, std::pair{&atViewer, &viewerBefore}}) {
                if (!watcher->changed(*before, now)) continue;
                moved = true;
                before->swap(now);
            }
            if (!moved || millisecondsSince(settleStart) > 5000) break;
        }
        const auto start = Clock::now();
        presses.push_back(std::chrono::duration<double>(start.time_since_epoch()).count());
        pressKey(host.c, host.root, i % 2 == 0 ? *a : *backSpace);
        std::optional<double> own, shown;
        while ((!own || !shown) && millisecondsSince(start) < 3000) {
            if (!own && atHost.changed(hostBefore, now)) own = millisecondsSince(start);
            if (!shown && atViewer.changed(viewerBefore, now)) shown = millisecondsSince(start);
        }
        if (own) ownSamples.push_back(*own);
        else ++ownMissed;
        if (shown) glassSamples.push_back(*shown);
        else ++glassMissed;
    }
    std::printf("{%s", pressTimes(presses).c_str());
    printSamples("host_display", ownSamples, ownMissed, false);
    printSamples("viewer", glassSamples, glassMissed, true);
    std::printf("}\n");
    return 0;
}

constexpr double kSamePictureMs = 16;

int fps(xcb_connection_t* c, xcb_window_t root, Region region, double seconds) {
    Watcher watcher(c, root, region);
    if (!watcher.ok()) {
        std::fprintf(stderr, "kn_e2e_probe: no shared memory image\n");
        return 1;
    }
    std::vector<unsigned char> before, now;
    watcher.grab(before);
    int pictures = 0;
    long grabs = 0;
    const auto start = Clock::now();
    auto lastPicture = start - std::chrono::seconds(1);
    while (millisecondsSince(start) < seconds * 1000) {
        ++grabs;
        if (watcher.changed(before, now)) {
            // A viewer draws one picture in several rectangles, a few milliseconds apart: changes within
            // kSamePicture of the last counted one belong to it (which caps the count at 62 per second).
            if (millisecondsSince(lastPicture) >= kSamePictureMs) {
                ++pictures;
                lastPicture = Clock::now();
            }
            before.swap(now);
        }
    }
    const double elapsed = millisecondsSince(start) / 1000;
    std::printf("{\"pictures\": %d, \"seconds\": %.3f, \"fps\": %.2f, \"grabs_per_second\": %.0f}\n", pictures, elapsed,
                pictures / elapsed, static_cast<double>(grabs) / elapsed);
    return 0;
}

int changes(xcb_connection_t* c, xcb_window_t root, Region region, double seconds) {
    Watcher watcher(c, root, region);
    if (!watcher.ok()) {
        std::fprintf(stderr, "kn_e2e_probe: no shared memory image\n");
        return 1;
    }
    std::vector<unsigned char> before, now;
    watcher.grab(before);
    std::vector<double> moments;
    const auto start = Clock::now();
    auto last = start - std::chrono::seconds(1);
    while (millisecondsSince(start) < seconds * 1000) {
        if (!watcher.changed(before, now)) continue;
        if (millisecondsSince(last) >= kSamePictureMs) {
            last = Clock::now();
            moments.push_back(std::chrono::duration<double>(last.time_since_epoch()).count());
        }
        before.swap(now);
    }
    std::string list;
    for (double m : moments) {
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", m);
        list += (list.empty() ? "" : ", ") + std::string(text);
    }
    std::printf("{\"changes_s\": [%s]}\n", list.c_str());
    return 0;
}

// The marker's grey steps by about 7 (of 255) a frame; what a lossy picture changes is well below half that.
constexpr double kMarkerStep = 3.0;

double meanGrey(const std::vector<unsigned char>& bgra) {
    double sum = 0;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) sum += (bgra[i] + bgra[i + 1] + bgra[i + 2]) / 3.0;
    return bgra.empty() ? 0 : sum / static_cast<double>(bgra.size() / 4);
}

int frames(xcb_connection_t* c, xcb_window_t root, Region region, double seconds) {
    Watcher watcher(c, root, region);
    if (!watcher.ok()) {
        std::fprintf(stderr, "kn_e2e_probe: no shared memory image\n");
        return 1;
    }
    std::vector<unsigned char> now;
    watcher.grab(now);
    double counted = meanGrey(now);
    int shown = 0;
    long grabs = 0;
    const auto start = Clock::now();
    while (millisecondsSince(start) < seconds * 1000) {
        ++grabs;
        if (!watcher.grab(now)) continue;
        const double grey = meanGrey(now);
        if (std::abs(grey - counted) >= kMarkerStep) {
            ++shown;
            counted = grey;
        }
    }
    const double elapsed = millisecondsSince(start) / 1000;
    std::printf("{\"frames\": %d, \"seconds\": %.3f, \"fps\": %.2f, \"grabs_per_second\": %.0f}\n", shown, elapsed,
                shown / elapsed, static_cast<double>(grabs) / elapsed);
    return 0;
}

}  // namespace

bool validRegion(const Region& region) {
    if (region.width > 0 && region.height > 0 && region.width <= 8192 && region.height <= 8192) return true;
    std::fprintf(stderr, "kn_e2e_probe: the region must be between 1x1 and 8192x8192\n");
    return false;
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool glassMode = mode == "glass" && argc == 13;
    if (!glassMode && (argc != 8 || (mode != "latency" && mode != "fps" && mode != "frames" && mode != "changes"))) {
        std::fprintf(stderr,
                     "usage: %s latency|fps|frames|changes DISPLAY X Y WIDTH HEIGHT COUNT|SECONDS\n"
                     "       %s glass DISPLAY X Y WIDTH HEIGHT COUNT VIEWER_DISPLAY X Y WIDTH HEIGHT\n",
                     argv[0], argv[0]);
        return 2;
    }
    Region region{std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6])};
    if (!validRegion(region)) return 2;
    if (glassMode) {
        Region viewerRegion{std::atoi(argv[9]), std::atoi(argv[10]), std::atoi(argv[11]), std::atoi(argv[12])};
        if (!validRegion(viewerRegion)) return 2;
        auto host = openScreen(argv[2]);
        auto viewer = host ? openScreen(argv[8]) : std::nullopt;
        int status = host && viewer ? glass(*host, region, *viewer, viewerRegion, std::max(1, std::atoi(argv[7]))) : 1;
        if (viewer) xcb_disconnect(viewer->c);
        if (host) xcb_disconnect(host->c);
        return status;
    }
    auto screen = openScreen(argv[2]);
    if (!screen) return 1;
    xcb_connection_t* c = screen->c;
    const xcb_window_t root = screen->root;
    const double seconds = std::max(0.1, std::atof(argv[7]));
    const int status = mode == "latency" ? latency(c, root, region, std::max(1, std::atoi(argv[7])))
                       : mode == "fps"   ? fps(c, root, region, seconds)
                       : mode == "changes" ? changes(c, root, region, seconds)
                                         : frames(c, root, region, seconds);
    xcb_disconnect(c);
    return status;
}
