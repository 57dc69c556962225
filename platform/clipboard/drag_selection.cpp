#include "platform/clipboard/drag_selection.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace kn::clipboard {

namespace {

template <class T>
std::unique_ptr<T, decltype(&std::free)> owned(T* p) {
    return {p, &std::free};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1, lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        char c = static_cast<char>(hi * 16 + lo);
        if (c == '\0') return std::nullopt;
        out += c;
        i += 2;
    }
    return out;
}

// The largest uri-list read: 1 MiB (in 32-bit units).
constexpr std::uint32_t kMaxListLongs = 1u << 18;

}  // namespace

std::vector<std::string> localPathsOfUriList(const std::string& list, std::size_t limit) {
    std::vector<std::string> paths;
    std::istringstream lines(list);
    std::string line;
    while (paths.size() < limit && std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#' || line.rfind("file:", 0) != 0) continue;
        std::string_view rest = std::string_view(line).substr(5);
        if (rest.rfind("//", 0) == 0) {
            rest.remove_prefix(2);
            auto slash = rest.find('/');
            if (slash == std::string_view::npos) continue;
            auto host = rest.substr(0, slash);
            if (!host.empty() && host != "localhost") continue;  // another computer's file
            rest.remove_prefix(slash);
        }
        if (rest.empty() || rest[0] != '/') continue;
        if (auto path = percentDecoded(rest)) paths.push_back(*path);
    }
    return paths;
}

struct DragSelection::X {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0, window = 0;
    xcb_atom_t selection = 0, uriList = 0, property = 0;
    std::uint8_t xfixesEvent = 0;
    bool watching = false;
};

DragSelection::DragSelection(const std::optional<std::string>& display) : x_(std::make_unique<X>()) {
    auto& x = *x_;
    int screen = 0;
    x.c = xcb_connect(display ? display->c_str() : nullptr, &screen);
    if (xcb_connection_has_error(x.c)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(x.c));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    x.root = it.data->root;
    auto atom = [&](const char* name) {
        auto reply = owned(xcb_intern_atom_reply(x.c, xcb_intern_atom(x.c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    };
    x.selection = atom("XdndSelection");
    x.uriList = atom("text/uri-list");
    x.property = atom("KESTRELON_DRAG");
    x.window = xcb_generate_id(x.c);
    xcb_create_window(x.c, XCB_COPY_FROM_PARENT, x.window, x.root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    auto* ext = xcb_get_extension_data(x.c, &xcb_xfixes_id);
    if (ext && ext->present && x.selection != XCB_ATOM_NONE) {
        free(xcb_xfixes_query_version_reply(x.c, xcb_xfixes_query_version(x.c, 5, 0), nullptr));
        x.xfixesEvent = ext->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        xcb_xfixes_select_selection_input(x.c, x.root, x.selection,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                              XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        x.watching = true;
    }
    xcb_flush(x.c);
}

DragSelection::~DragSelection() {
    if (x_->c) xcb_disconnect(x_->c);
}

bool DragSelection::ok() const { return x_->c && !xcb_connection_has_error(x_->c) && x_->watching; }

std::int64_t DragSelection::changeCount() {
    std::lock_guard guard(lock_);
    if (!ok()) return count_;
    // A round trip orders every owner change the server made before now ahead of its reply.
    free(xcb_get_input_focus_reply(x_->c, xcb_get_input_focus(x_->c), nullptr));
    while (auto* event = xcb_poll_for_event(x_->c)) {
        if ((event->response_type & 0x7F) == x_->xfixesEvent) ++count_;
        free(event);
    }
    return count_;
}

std::vector<DragItem> DragSelection::files(std::size_t limit, std::chrono::milliseconds wait) {
    std::lock_guard guard(lock_);
    std::vector<DragItem> items;
    if (!ok() || limit == 0) return items;
    auto& x = *x_;
    auto owner = owned(xcb_get_selection_owner_reply(x.c, xcb_get_selection_owner(x.c, x.selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) return items;
    xcb_delete_property(x.c, x.window, x.property);
    xcb_convert_selection(x.c, x.window, x.selection, x.uriList, x.property, XCB_CURRENT_TIME);
    xcb_flush(x.c);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool answered = false, refused = false;
    while (!answered && !refused && std::chrono::steady_clock::now() < deadline) {
        auto* event = xcb_poll_for_event(x.c);
        if (!event) {
            if (xcb_connection_has_error(x.c)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const auto type = event->response_type & 0x7F;
        if (type == x.xfixesEvent) ++count_;
        if (type == XCB_SELECTION_NOTIFY) {
            auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (notify->requestor == x.window && notify->selection == x.selection) {
                answered = notify->property != XCB_ATOM_NONE;
                refused = !answered;
            }
        }
        free(event);
    }
    if (!answered) return items;
    auto value = owned(xcb_get_property_reply(x.c, xcb_get_property(x.c, 1, x.window, x.property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxListLongs), nullptr));
    if (!value || value->format != 8) return items;
    std::string list(static_cast<const char*>(xcb_get_property_value(value.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(value.get())));
    for (auto& path : localPathsOfUriList(list, limit)) {
        std::error_code error;
        bool folder = std::filesystem::is_directory(path, error);
        items.push_back({std::move(path), folder});
    }
    return items;
}

}  // namespace kn::clipboard
