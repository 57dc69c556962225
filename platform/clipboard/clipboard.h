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
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard/rich_kinds.h"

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
    bool concealed = false;       // marked secret or fleeting (see Kinds)
    RichData rich;                // read only by readRich()
};

// Kinds a watcher looks at before it reads anything.
struct Kinds {
    // A password manager or another program marked the content as secret or fleeting:
    // "x-kde-passwordManagerHint" holding "secret", or one of kConcealedTypes.
    bool concealed = false;
    bool files = false;  // copied files ("text/uri-list" with at least one local file)
};
// The published marker types of concealed and of transient content, when a program sets them.
inline constexpr const char* kConcealedTypes[] = {"org.nspasteboard.ConcealedType", "org.nspasteboard.TransientType"};
inline constexpr const char* kPasswordHintType = "x-kde-passwordManagerHint";

// Files promised on the clipboard: `fetch` runs on the GUI thread when a program asks for the data and
// answers the local paths it has by then (empty while the files are still on their way). It gets the
// items asked for by their index texts (empty: all of them).
using PromisedFiles = std::function<std::vector<std::string>(const std::vector<std::string>& items)>;
// The private type that carries each promised item's index (decimal, one a line).
inline constexpr const char* kPromisedItemType = "application/x-kestrelon-remote-clipboard-item";
// Lets this program's events (and its main queue) run for up to the slice: the next event that comes,
// or none when the slice passes first. GUI thread.
void runEventsFor(std::chrono::milliseconds slice);

class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual std::int64_t changeCount() const = 0;
    virtual Content read() = 0;
    // The HTML and RTF beside the text now; any thread, like read().
    virtual RichData readRich() = 0;
    // Puts a technician's text (with its rich kinds) there with the marker; the new change count, none
    // when refused.
    virtual std::optional<std::int64_t> writeTechnicianText(const std::string& text, const RichData& rich = {}) = 0;
    virtual void clear() = 0;
    // The kinds offered now. GUI thread only.
    virtual Kinds kinds() = 0;
    // Puts plain text (with its rich kinds) there, unmarked (another computer's clipboard arriving here);
    // the new change count, none when refused (over kMaxWriteText). GUI thread only.
    virtual std::optional<std::int64_t> writeText(const std::string& text, const RichData& rich = {}) = 0;
    // Offers files that are fetched only when a program pastes them; `count` items. `finished` runs when
    // the clipboard lets go of the offer. The new change count. GUI thread only.
    virtual std::int64_t offerFiles(std::size_t count, PromisedFiles fetch, std::function<void()> finished = {}) = 0;
    // Puts local files there as plain file URLs; the new change count, none when refused. GUI thread.
    virtual std::optional<std::int64_t> writeFiles(const std::vector<std::string>& files) {
        return (void)files, std::nullopt;
    }
    // Puts a picture there (PNG bytes; programs that want another image kind get it converted); the new
    // change count, none when the bytes are no picture or this clipboard takes none. GUI thread only.
    virtual std::optional<std::int64_t> writeImage(const std::string& png) { return (void)png, std::nullopt; }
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
    RichData readRich() override { return content_.rich; }
    std::optional<std::int64_t> writeTechnicianText(const std::string& text, const RichData& rich = {}) override {
        if (text.size() > kMaxWriteText) return std::nullopt;
        content_ = Content{};
        content_.text = text;
        content_.rich = rich;
        content_.fromTechnician = true;
        return ++count_;
    }
    void clear() override { set(Content{}); }
    Kinds kinds() override { return {content_.concealed, !content_.files.empty()}; }
    std::optional<std::int64_t> writeText(const std::string& text, const RichData& rich = {}) override {
        if (text.size() > kMaxWriteText) return std::nullopt;
        Content plain;
        plain.text = text;
        plain.rich = rich;
        set(std::move(plain));
        return count_.load();
    }
    std::int64_t offerFiles(std::size_t count, PromisedFiles fetch, std::function<void()> finished = {}) override {
        letGo();
        content_ = Content{};
        promised_ = count;
        fetch_ = std::move(fetch);
        finished_ = std::move(finished);
        return ++count_;
    }
    std::optional<std::int64_t> writeFiles(const std::vector<std::string>& files) override {
        if (files.empty()) return std::nullopt;
        Content copied;
        copied.files = files;
        set(std::move(copied));
        return count_.load();
    }
    std::optional<std::int64_t> writeImage(const std::string& png) override {
        if (png.empty()) return std::nullopt;
        Content picture;
        picture.png = png;
        set(std::move(picture));
        return count_.load();
    }
    // What a program pasting the offered files gets now (empty when none are offered).
    std::vector<std::string> pastePromised(const std::vector<std::string>& items = {}) {
        return fetch_ && promised_ ? fetch_(items) : std::vector<std::string>{};
    }
    std::size_t promised() const { return promised_; }
    // What the customer copies.
    void set(Content content) {
        letGo();
        content_ = std::move(content);
        promised_ = 0;
        fetch_ = nullptr;
        ++count_;
    }

private:
    // The offer is let go after the new owner took the clipboard, as the selection does.
    void letGo() {
        if (auto finished = std::exchange(finished_, nullptr)) finished();
    }
    std::function<void()> finished_;
    std::size_t promised_ = 0;
    PromisedFiles fetch_;
    std::atomic<std::int64_t> count_{0};
    Content content_;
};

}  // namespace kn::clipboard
