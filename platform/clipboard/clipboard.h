#pragma once
// This computer's clipboard (the X11 CLIPBOARD selection) as the host reads and writes it: a change
// count of our own that grows with every new owner of the selection, what is copied (files, an image as
// PNG, text), and a private MIME type that marks what a technician put there, so that it is never taken
// for the customer's and sent back.
//
// The selection belongs to the GUI thread. read() may run on any thread: off the GUI thread it asks the
// GUI thread for the raw formats and waits, then does the slow part (encoding an image as PNG) on the
// calling thread. Writing and clearing run on the GUI thread only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kn::clipboard {

// The marker's MIME type.
inline constexpr const char* kTechnicianMarker = "application/x-kestrelon-technician";
// The largest text a technician may put on the clipboard; a larger one is refused.
inline constexpr std::size_t kMaxWriteText = 8 * 1024 * 1024;

struct Content {
    std::int64_t changeCount = 0;
    std::vector<std::string> files;  // local paths of copied files
    std::optional<std::string> png;
    std::optional<std::string> text;
    bool fromTechnician = false;  // carries the marker
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::int64_t changeCount() const = 0;
    virtual Content read() = 0;
    // Puts a technician's text there with the marker; the new change count, none when refused.
    virtual std::optional<std::int64_t> writeTechnicianText(const std::string& text) = 0;
    virtual void clear() = 0;
};

// The system clipboard through Qt; needs a QGuiApplication. None without one.
std::unique_ptr<Clipboard> makeSystemClipboard();

// A clipboard in memory for tests.
class FakeClipboard : public Clipboard {
public:
    std::int64_t changeCount() const override { return count_; }
    Content read() override {
        Content c = content_;
        c.changeCount = count_;
        return c;
    }
    std::optional<std::int64_t> writeTechnicianText(const std::string& text) override {
        if (text.size() > kMaxWriteText) return std::nullopt;
        content_ = Content{};
        content_.text = text;
        content_.fromTechnician = true;
        return ++count_;
    }
    void clear() override { set(Content{}); }
    // What the customer copies.
    void set(Content content) {
        content_ = std::move(content);
        ++count_;
    }

private:
    std::atomic<std::int64_t> count_{0};
    Content content_;
};

}  // namespace kn::clipboard
