#include "platform/display/display.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace kn::display {
namespace {

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
    return {reply, &std::free};
}

// Bytes of a reply as the server stated them: the fixed 32 bytes plus its length in 4-byte units.
std::size_t replyBytes(const void* reply) {
    auto generic = static_cast<const xcb_generic_reply_t*>(reply);
    return 32 + static_cast<std::size_t>(generic->length) * 4;
}

constexpr std::size_t kMaxMonitors = 16;
constexpr auto kCacheFor = std::chrono::milliseconds(100);

// One connection for the whole process, opened on first use and again when it broke or $DISPLAY
// changed, with the monitor list of the last 0.1 s.
struct State {
    std::mutex lock;
    xcb_connection_t* c = nullptr;
    std::string displayName;
    std::vector<Monitor> cached;
    std::chrono::steady_clock::time_point cachedAt;
    bool cacheValid = false;
    std::map<DisplayID, std::string> names;
    std::map<xcb_randr_output_t, std::string> outputNames;

    ~State() {
        if (c) xcb_disconnect(c);
    }
};

State& state() {
    static State s;
    return s;
}

xcb_connection_t* connection(State& s) {
    const char* env = std::getenv("DISPLAY");
    std::string wanted = env ? env : "";
    if (s.c && (xcb_connection_has_error(s.c) || wanted != s.displayName)) {
        xcb_disconnect(s.c);
        s.c = nullptr;
        s.cacheValid = false;
        s.outputNames.clear();
    }
    if (!s.c && !wanted.empty()) {
        s.c = xcb_connect(wanted.c_str(), nullptr);
        s.displayName = wanted;
        if (xcb_connection_has_error(s.c)) {
            xcb_disconnect(s.c);
            s.c = nullptr;
        }
    }
    return s.c;
}

std::string atomName(xcb_connection_t* c, xcb_atom_t atom) {
    auto reply = owned(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr));
    if (!reply) return {};
    std::size_t length = xcb_get_atom_name_name_length(reply.get());
    if (sizeof(xcb_get_atom_name_reply_t) + length > replyBytes(reply.get())) return {};
    return std::string(xcb_get_atom_name_name(reply.get()), length);
}

xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
    auto reply = owned(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The output's EDID monitor name, else the output's own name.
std::string outputName(xcb_connection_t* c, xcb_randr_output_t output) {
    static const char kEdid[] = "EDID";
    xcb_atom_t edid = internAtom(c, kEdid);
    if (edid != XCB_ATOM_NONE) {
        auto property = owned(xcb_randr_get_output_property_reply(
            c, xcb_randr_get_output_property(c, output, edid, XCB_GET_PROPERTY_TYPE_ANY, 0, 64, 0, 0), nullptr));
        if (property && property->format == 8) {
            std::size_t items = property->num_items;
            if (sizeof(xcb_randr_get_output_property_reply_t) + items <= replyBytes(property.get())) {
                auto name = edidMonitorName(xcb_randr_get_output_property_data(property.get()), items);
                if (!name.empty()) return name;
            }
        }
    }
    auto info = owned(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME),
                                                      nullptr));
    if (!info) return {};
    std::size_t fixed = sizeof(xcb_randr_get_output_info_reply_t) +
                        4 * (std::size_t(info->num_crtcs) + info->num_modes + info->num_clones);
    std::size_t length = info->name_len;
    if (fixed + length > replyBytes(info.get())) return {};
    return std::string(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())), length);
}

std::vector<Monitor> readMonitors(State& s) {
    xcb_connection_t* c = connection(s);
    if (!c) return {};
    auto extension = xcb_get_extension_data(c, &xcb_randr_id);
    if (!extension || !extension->present) return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen) return {};
    auto reply = owned(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
    if (!reply) return {};
    std::size_t total = replyBytes(reply.get());
    std::size_t offset = sizeof(xcb_randr_get_monitors_reply_t);
    auto bytes = reinterpret_cast<const std::uint8_t*>(reply.get());
    std::vector<Monitor> result;
    for (std::uint32_t i = 0; i < reply->nMonitors && result.size() < kMaxMonitors; ++i) {
        if (offset + sizeof(xcb_randr_monitor_info_t) > total) break;
        xcb_randr_monitor_info_t info;
        std::memcpy(&info, bytes + offset, sizeof info);
        std::size_t outputsAt = offset + sizeof info;
        std::size_t next = outputsAt + 4 * std::size_t(info.nOutput);
        if (next > total) break;
        offset = next;
        if (info.name == XCB_ATOM_NONE) continue;
        Monitor m;
        m.id = info.name;
        m.bounds = Rect{double(info.x), double(info.y), double(info.width), double(info.height)};
        m.pixelWidth = info.width;
        m.pixelHeight = info.height;
        m.primary = info.primary != 0;
        if (info.nOutput > 0) {
            xcb_randr_output_t first;
            std::memcpy(&first, bytes + outputsAt, sizeof first);
            auto known = s.outputNames.find(first);
            if (known == s.outputNames.end()) known = s.outputNames.emplace(first, outputName(c, first)).first;
            m.name = known->second;
        }
        if (m.name.empty()) m.name = atomName(c, info.name);
        result.push_back(std::move(m));
    }
    return result;
}

std::vector<Monitor> cachedMonitors() {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto now = std::chrono::steady_clock::now();
    if (!s.cacheValid || now - s.cachedAt >= kCacheFor || (s.c == nullptr)) {
        s.cached = readMonitors(s);
        // A connection to a server that went away only shows its error once used: open anew and ask again.
        if (s.cached.empty() && s.c && xcb_connection_has_error(s.c)) s.cached = readMonitors(s);
        s.cachedAt = now;
        s.cacheValid = true;
    }
    return s.cached;
}

}  // namespace

Rect Rect::unite(const Rect& other) const {
    if (null) return other;
    if (other.null) return *this;
    double left = std::min(x, other.x);
    double top = std::min(y, other.y);
    double right = std::max(maxX(), other.maxX());
    double bottom = std::max(maxY(), other.maxY());
    return Rect{left, top, right - left, bottom - top};
}

std::vector<Monitor> monitors() { return cachedMonitors(); }

std::vector<DisplayID> activeDisplayIDs() {
    std::vector<DisplayID> ids;
    for (auto& m : cachedMonitors()) ids.push_back(m.id);
    return ids;
}

DisplayID mainDisplayID() {
    auto list = cachedMonitors();
    for (auto& m : list)
        if (m.primary) return m.id;
    return list.empty() ? 0 : list.front().id;
}

std::optional<Monitor> monitor(DisplayID id) {
    for (auto& m : cachedMonitors())
        if (m.id == id) return m;
    return std::nullopt;
}

std::vector<Rect> displayRects(const std::vector<DisplayID>& ids) {
    auto list = cachedMonitors();
    std::vector<Rect> rects;
    for (DisplayID id : ids) {
        auto found = std::find_if(list.begin(), list.end(), [&](const Monitor& m) { return m.id == id; });
        rects.push_back(found == list.end() ? Rect::nullRect() : found->bounds);
    }
    return rects;
}

Rect displayBounds(DisplayID id) {
    auto list = cachedMonitors();
    if (id == 0) {
        Rect all = Rect::nullRect();
        for (auto& m : list) all = all.unite(m.bounds);
        return all;
    }
    for (auto& m : list)
        if (m.id == id) return m.bounds;
    return Rect::nullRect();
}

std::optional<Rect> zoomedDisplayRect(DisplayID) { return std::nullopt; }

int zoomPanningMode() { return 1; }

Point displayPoint(DisplayID id, double fractionX, double fractionY) {
    Rect r = zoomPanningMode() == 1 ? zoomedDisplayRect(id).value_or(displayBounds(id)) : displayBounds(id);
    return Point{r.minX() + r.width * fractionX, r.minY() + r.height * fractionY};
}

std::map<DisplayID, std::string> displayNames(const std::vector<DisplayID>& ids) {
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (std::all_of(ids.begin(), ids.end(), [&](DisplayID id) { return s.names.contains(id); })) return s.names;
    }
    auto list = cachedMonitors();
    std::lock_guard guard(s.lock);
    for (auto& m : list) s.names.emplace(m.id, m.name);  // a stored name is kept
    return s.names;
}

bool hasNewOnlineDisplay(const std::set<DisplayID>& known) {
    for (DisplayID id : activeDisplayIDs())
        if (!known.contains(id)) return true;
    return false;
}

std::optional<DisplayID> displayContaining(Point point) {
    for (auto& m : cachedMonitors())
        if (m.bounds.contains(point)) return m.id;
    return std::nullopt;
}

std::vector<std::uint8_t> iccProfile(DisplayID id) {
    auto list = cachedMonitors();
    auto found = std::find_if(list.begin(), list.end(), [&](const Monitor& m) { return m.id == id; });
    if (found == list.end()) return {};
    std::size_t index = std::size_t(found - list.begin());
    std::string name = index == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index);
    State& s = state();
    std::lock_guard guard(s.lock);
    xcb_connection_t* c = connection(s);
    if (!c) return {};
    xcb_atom_t atom = internAtom(c, name.c_str());
    if (atom == XCB_ATOM_NONE) return {};
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    constexpr std::uint32_t kMaxWords = 1024 * 1024;  // 4 MB
    auto reply = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxWords), nullptr));
    if (!reply || reply->format != 8 || reply->bytes_after > 0) return {};
    std::size_t length = std::size_t(xcb_get_property_value_length(reply.get()));
    if (sizeof(xcb_get_property_reply_t) + length > replyBytes(reply.get())) return {};
    auto bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

void forgetCachedMonitors() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.cacheValid = false;
}

std::string edidMonitorName(const std::uint8_t* data, std::size_t size) {
    // Four 18-byte descriptors follow the base block's timing data; 0xFC marks the monitor name, up to
    // 13 bytes ended by a line feed and padded with blanks.
    for (std::size_t at : {54u, 72u, 90u, 108u}) {
        if (at + 18 > size) break;
        const std::uint8_t* d = data + at;
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
            name += (d[i] >= 0x20 && d[i] < 0x7F) ? char(d[i]) : '?';
        while (!name.empty() && name.back() == ' ') name.pop_back();
        return name;
    }
    return {};
}

}  // namespace kn::display
