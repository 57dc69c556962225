// Pointer moves: the CPU one "mm" costs from enqueue to its XTest request, against a bare
// xcb_test_fake_input loop on the same private X server, and the time until a client sees the motion.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

#include "host/input/input_injector.h"
#include "platform/display/display.h"
#include "platform/input/input.h"
#include "testing/xvfb.h"

namespace {

kn::testing::Xvfb& server() {
    static kn::testing::Xvfb xvfb(1280, 800);
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    return xvfb;
}

kn::InputInjector& injector() {
    static kn::InputInjector* made = [] {
        kn::InputInjector::Options options;
        options.mainDisplay = kn::display::mainDisplayID();
        return new kn::InputInjector(kn::input::openX11Device(server().display()), kn::InputInjector::Displays{}, options);
    }();
    return *made;
}

// A window over the whole screen that hears every motion.
struct Watcher {
    xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
    Watcher() {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_window_t w = xcb_generate_id(c);
        std::uint32_t values[] = {1, XCB_EVENT_MASK_POINTER_MOTION};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1280, 800, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c, w);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~Watcher() { xcb_disconnect(c); }
    void waitForMotion() {
        while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
            bool motion = (e->response_type & 0x7f) == XCB_MOTION_NOTIFY;
            free(e);
            if (motion) return;
        }
    }
};

void BM_InjectorMove(benchmark::State& state) {
    if (!server().ok()) return state.SkipWithError("no Xvfb");
    auto& in = injector();
    int i = 0;
    for (auto _ : state) {
        in.enqueue(kn::Json{{"t", "mm"}, {"x", (i % 1000) / 1000.0}, {"y", 0.5}, {"n", i}});
        if (++i % 256 == 0) in.queue().sync([] {});
    }
    in.queue().sync([] {});
}
BENCHMARK(BM_InjectorMove)->MeasureProcessCPUTime();

void BM_BareFakeInputMove(benchmark::State& state) {
    if (!server().ok()) return state.SkipWithError("no Xvfb");
    xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int i = 0;
    for (auto _ : state) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(i % 1000 * 1.28), 400, 0);
        xcb_flush(c);
        ++i;
    }
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
}
BENCHMARK(BM_BareFakeInputMove)->MeasureProcessCPUTime();

void BM_InjectorMoveSeenByClient(benchmark::State& state) {
    if (!server().ok()) return state.SkipWithError("no Xvfb");
    auto& in = injector();
    Watcher watcher;
    int i = 0;
    for (auto _ : state) {
        in.enqueue(kn::Json{{"t", "mm"}, {"x", (i % 2 ? 0.25 : 0.75)}, {"y", 0.5}, {"n", i}});
        ++i;
        watcher.waitForMotion();
    }
}
BENCHMARK(BM_InjectorMoveSeenByClient)->UseRealTime();

void BM_BareMoveSeenByClient(benchmark::State& state) {
    if (!server().ok()) return state.SkipWithError("no Xvfb");
    xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    Watcher watcher;
    int i = 0;
    for (auto _ : state) {
        xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, i % 2 ? 320 : 960, 400, 0);
        xcb_flush(c);
        ++i;
        watcher.waitForMotion();
    }
    xcb_disconnect(c);
}
BENCHMARK(BM_BareMoveSeenByClient)->UseRealTime();

}  // namespace
