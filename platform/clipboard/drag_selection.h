#pragma once
// The selection a drag between programs carries on X11 (XdndSelection): a change count of our own that
// grows with every new owner, and the local files the current drag offers ("text/uri-list"). Its own
// connection to the display; safe from one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kn::clipboard {

struct DragItem {
    std::string path;
    bool folder = false;
    bool operator==(const DragItem&) const = default;
};

// The local paths of a "text/uri-list": "file:" URIs on this computer only (no host or "localhost"),
// percent-decoded, comments and other schemes skipped, at most `limit`.
std::vector<std::string> localPathsOfUriList(const std::string& list, std::size_t limit);

class DragSelection {
public:
    // The display's name, or $DISPLAY when none is given.
    explicit DragSelection(const std::optional<std::string>& display = std::nullopt);
    ~DragSelection();
    DragSelection(const DragSelection&) = delete;
    DragSelection& operator=(const DragSelection&) = delete;

    bool ok() const;
    std::int64_t changeCount();
    // The files of the current drag, in its order, at most `limit`; empty without an owner or an answer
    // within the wait.
    std::vector<DragItem> files(std::size_t limit, std::chrono::milliseconds wait = std::chrono::milliseconds(500));

private:
    struct X;
    std::unique_ptr<X> x_;
    std::mutex lock_;
    std::int64_t count_ = 0;
};

}  // namespace kn::clipboard
