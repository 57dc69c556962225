#include "platform/windowlist/active_window.h"

#include "platform/windowlist/window_class.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kn::windowlist {
namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

// XCB rather than Xlib: when the server goes away XCB reports an error on the connection instead of
// ending the process.
xcb_connection_t* connect(const std::optional<std::string>& display) {
    if (display ? display->empty() : !std::getenv("DISPLAY")) return nullptr;
    xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return c;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

xcb_window_t rootOf(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

std::string classOfActive(xcb_connection_t* c, xcb_atom_t netActive) {
    auto active = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, rootOf(c), netActive, XCB_ATOM_WINDOW, 0, 1), nullptr));
    if (!active || active->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(active.get()) < 4) return {};
    xcb_window_t window;
    std::memcpy(&window, xcb_get_property_value(active.get()), 4);
    if (window == XCB_WINDOW_NONE) return {};
    return windowClass(c, window);
}

}  // namespace

std::string activeWindowClass(const std::optional<std::string>& display) {
    xcb_connection_t* c = connect(display);
    if (!c) return {};
    std::string out = classOfActive(c, atom(c, "_NET_ACTIVE_WINDOW"));
    xcb_disconnect(c);
    return out;
}

struct ActiveWindowWatch::State {
    xcb_connection_t* c = nullptr;
    int stop = -1;
    ~State() {
        if (c) xcb_disconnect(c);
        if (stop >= 0) ::close(stop);
    }
};

ActiveWindowWatch::ActiveWindowWatch(std::function<void(std::string)> changed,
                                     const std::optional<std::string>& display)
    : state_(std::make_shared<State>()) {
    state_->c = connect(display);
    if (!state_->c) return;
    state_->stop = ::eventfd(0, EFD_CLOEXEC);
    if (state_->stop < 0) return;
    xcb_connection_t* c = state_->c;
    const xcb_atom_t netActive = atom(c, "_NET_ACTIVE_WINDOW");
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Checked, so that the server has taken the mask before the constructor returns.
    free(xcb_request_check(c, xcb_change_window_attributes_checked(c, rootOf(c), XCB_CW_EVENT_MASK, &mask)));
    thread_ = std::thread([state = state_, netActive, changed = std::move(changed)] {
        pollfd fds[2] = {{xcb_get_file_descriptor(state->c), POLLIN, 0}, {state->stop, POLLIN, 0}};
        while (!xcb_connection_has_error(state->c)) {
            bool activated = false;
            while (auto* event = xcb_poll_for_event(state->c)) {
                if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY &&
                    reinterpret_cast<xcb_property_notify_event_t*>(event)->atom == netActive) {
                    activated = true;
                }
                std::free(event);
            }
            if (activated && changed) changed(classOfActive(state->c, netActive));
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) break;
        }
    });
}

ActiveWindowWatch::~ActiveWindowWatch() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(state_->stop, &one, sizeof one);
        thread_.join();
    }
}

}  // namespace kn::windowlist
