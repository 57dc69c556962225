#include "platform/clipboard/drag_selection.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "testing/xvfb.h"

namespace kn::clipboard {
namespace {

TEST(DragSelection, UriListsGiveLocalPathsOnly) {
    const std::string list =
        "# a comment\r\nfile:///home/u/My%20File.txt\r\nfile://localhost/tmp/a\r\nfile://other/tmp/b\r\n"
        "https://example.org/x\r\nfile:///bad%zz\r\nfile:/tmp/c\r\nfile:///nul%00\r\n";
    EXPECT_EQ(localPathsOfUriList(list, 50), (std::vector<std::string>{"/home/u/My File.txt", "/tmp/a", "/tmp/c"}));
    EXPECT_EQ(localPathsOfUriList(list, 1).size(), 1u);
}

// Another program owns XdndSelection and answers "text/uri-list" as a file manager does during a drag.
class DragOwner {
public:
    DragOwner(const std::string& display, std::string list) : list_(std::move(list)) {
        c_ = xcb_connect(display.c_str(), nullptr);
        auto root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        selection_ = atom("XdndSelection");
        uriList_ = atom("text/uri-list");
        xcb_set_selection_owner(c_, window_, selection_, XCB_CURRENT_TIME);
        xcb_flush(c_);
        thread_ = std::thread([this] { serve(); });
    }
    ~DragOwner() {
        stop_ = true;
        thread_.join();
        xcb_disconnect(c_);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r->atom;
        std::free(r);
        return a;
    }
    void serve() {
        while (!stop_) {
            auto* event = xcb_poll_for_event(c_);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST) {
                auto* req = reinterpret_cast<xcb_selection_request_event_t*>(event);
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.requestor = req->requestor;
                notify.selection = req->selection;
                notify.target = req->target;
                notify.time = req->time;
                notify.property = XCB_ATOM_NONE;
                if (req->target == uriList_) {
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req->requestor, req->property, uriList_, 8,
                                        static_cast<std::uint32_t>(list_.size()), list_.data());
                    notify.property = req->property;
                }
                xcb_send_event(c_, 0, req->requestor, 0, reinterpret_cast<const char*>(&notify));
                xcb_flush(c_);
            }
            std::free(event);
        }
    }
    xcb_connection_t* c_;
    xcb_window_t window_;
    xcb_atom_t selection_, uriList_;
    std::string list_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

TEST(DragSelection, ADragsFilesAndItsOwnerChangesAreRead) {
    testing::Xvfb xvfb;
    ASSERT_TRUE(xvfb.ok());
    DragSelection drag(xvfb.display());
    ASSERT_TRUE(drag.ok());
    EXPECT_TRUE(drag.files(50, std::chrono::milliseconds(100)).empty());  // no drag yet
    const auto before = drag.changeCount();
    auto folder = std::filesystem::temp_directory_path();
    DragOwner owner(xvfb.display(), "file://" + folder.string() + "\r\nfile:///no/such%20file\r\n");
    EXPECT_GT(drag.changeCount(), before);
    EXPECT_EQ(drag.files(50), (std::vector<DragItem>{{folder.string(), true}, {"/no/such file", false}}));
    EXPECT_EQ(drag.files(1).size(), 1u);
}

}  // namespace
}  // namespace kn::clipboard
