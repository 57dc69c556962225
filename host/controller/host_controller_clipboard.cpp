// What is copied on this computer reaches the technicians: read every 0.8 s off the main thread, one
// read at a time; files over an image over text; nothing of what was there before a session could see it.

#include <fmt/format.h>

#include <filesystem>

#include "host/controller/host_controller.h"
#include "host/controller/clipboard_reader.h"

namespace kn {

namespace {
using Mode = ControlledSession::Mode;
constexpr std::int64_t kMeasureCap = 50'000'000;
constexpr std::size_t kMostFolderEntries = 20'000;

bool clipboardWatcher(const ControlledSession& s) { return s.mode == Mode::screen && s.connected && s.permissions.clipboard; }
}  // namespace

ClipboardRead readClipboardFrom(clipboard::Clipboard& board, std::int64_t knownCount, bool curtain) {
    ClipboardRead result;
    result.changeCount = board.changeCount();
    // Nothing is read while the screen is hidden: the customer copies in private then.
    if (curtain || result.changeCount == knownCount) return result;
    auto content = board.read();
    result.changeCount = content.changeCount;
    if (content.fromTechnician) return result;
    if (!content.files.empty()) result.files = std::move(content.files);
    else if (content.png) result.png = std::move(content.png);
    else result.text = std::move(content.text);
    return result;
}

void HostController::clipboardTick() {
    ++clipboardTicks;
    if (std::any_of(sessions.begin(), sessions.end(), [](auto& s) { return clipboardWatcher(*s); })) readClipboard();
    else if (!clipboardReading) clipboardChangeCount = kClipboardReset;
    if (clipboardTicks % 6 == 3 && clipboardAccessSeen && clipboardAccessSeen != sentClipboardAccess) {
        sentClipboardAccess = clipboardAccessSeen;
        for (auto& s : sessions)
            if (s->connected) sendCapabilities(s);
    }
}

void HostController::readClipboard() {
    if (clipboardReading || !services_.readClipboard) return;
    clipboardReading = true;
    if (!clipboardQueue_) clipboardQueue_ = dispatch::makeSerialQueue("kestrelon.clipboard");
    bool rich = false;  // no viewer announces rich clipboard kinds to this host yet
    std::weak_ptr<bool> alive = alive_;
    clipboardQueue_->async([this, alive, read = services_.readClipboard, known = clipboardChangeCount,
                            curtain = screenHidden, rich] {
        auto result = read(known, curtain, rich);
        dispatch::mainQueue().async([this, alive, result = std::move(result)]() mutable {
            if (!alive.lock()) return;
            clipboardReading = false;
            handleClipboardRead(std::move(result));
        });
    });
}

void HostController::handleClipboardRead(ClipboardRead result) {
    clipboardAccessSeen = result.access;
    if (result.changeCount == clipboardChangeCount) return;
    auto previous = std::exchange(clipboardChangeCount, result.changeCount);
    // The first read after a reset only learns the count: what was copied before is not sent.
    if (previous == kClipboardReset) return;
    if (!result.files.empty()) {
        if (!measureQueue_) measureQueue_ = dispatch::makeSerialQueue("kestrelon.clipboard.measure");
        std::weak_ptr<bool> alive = alive_;
        measureQueue_->async([this, alive, paths = result.files] {
            auto size = measureClipboardFiles(paths);
            dispatch::mainQueue().async([this, alive, paths, size] {
                if (alive.lock()) sendClipboardFiles(paths, size);
            });
        });
        return;
    }
    if (result.png) {
        for (auto& s : sessions)
            if (clipboardWatcher(*s) && s->takesClipboardImages()) s->sendClipboardImage(*result.png);
        return;
    }
    if (result.text)
        for (auto& s : sessions)
            if (clipboardWatcher(*s))
                if (auto message = s->clipboardMessage(*result.text, result.richKinds)) s->sendControl(*message);
}

std::int64_t HostController::measureClipboardFiles(const std::vector<std::string>& paths) {
    namespace fs = std::filesystem;
    std::int64_t total = 0;
    for (auto& path : paths) {
        std::error_code error;
        auto status = fs::symlink_status(path, error);
        if (error) continue;
        if (fs::is_regular_file(status)) {
            auto size = fs::file_size(path, error);
            if (!error) total += std::int64_t(size);
        } else if (fs::is_directory(status)) {
            std::size_t entries = 0;
            // Links are not followed: a link to a big folder or to itself costs nothing.
            for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (++entries > kMostFolderEntries) return kMeasureCap + 1;
                std::error_code e;
                if (it->is_regular_file(e) && !it->is_symlink(e)) {
                    auto size = it->file_size(e);
                    if (!e) total += std::int64_t(size);
                }
                if (total > kMeasureCap) return kMeasureCap + 1;
            }
        }
        if (total > kMeasureCap) return kMeasureCap + 1;
    }
    return total;
}

void HostController::sendClipboardFiles(const std::vector<std::string>& paths, std::int64_t size) {
    for (auto& s : sessions)
        if (clipboardWatcher(*s) && s->allowControl && s->permissions.files)
            s->sendControl(Json{{"t", "clipfiles"}, {"paths", paths}, {"size", size}});
}

}  // namespace kn
