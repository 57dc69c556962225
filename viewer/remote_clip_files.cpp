#include "viewer/remote_clip_files.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

double secondsSince(dispatch::TimePoint start) {
    return std::chrono::duration<double>(dispatch::now() - start).count();
}

}  // namespace

std::shared_ptr<RemoteClipFiles> RemoteClipFiles::make(std::vector<std::string> paths,
                                                       std::optional<std::int64_t> size, bool keeps,
                                                       std::weak_ptr<ViewerController> viewer,
                                                       std::string remoteID) {
    std::shared_ptr<RemoteClipFiles> offer(new RemoteClipFiles());
    offer->paths = std::move(paths);
    offer->size = size;
    offer->keeps = keeps;
    offer->viewer = std::move(viewer);
    offer->remoteID = std::move(remoteID);
    offer->writtenAt = dispatch::now();
    sweepLeftovers();
    offer->dir = std::filesystem::temp_directory_path() / (std::string(kFolderPrefix) + text::newUuidText());
    std::weak_ptr<RemoteClipFiles> weak = offer;
    offer->quitObservation_ = NotificationCenter::shared().observe("KestrelonQuitUnderWay", [weak](const Json&) {
        quitting() = true;
        auto o = weak.lock();
        auto* b = o ? o->board() : nullptr;
        if (!b) return;
        o->clearIfOurs(*b);
        o->retire(*b);
    });
    return offer;
}

void RemoteClipFiles::sweepLeftovers(const std::filesystem::path& temp) {
    static bool swept = false;
    if (swept && temp.empty()) return;
    swept = true;
    // Only folders made before this process's first offer: a copy running beside it keeps its newer ones.
    static const auto started = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    const auto root = temp.empty() ? std::filesystem::temp_directory_path(error) : temp;
    if (error) return;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code entryError;
        if (!name.starts_with(kFolderPrefix) || !it->is_directory(entryError) || it->is_symlink(entryError)) continue;
        if (std::filesystem::last_write_time(it->path(), entryError) >= started || entryError) continue;
        std::filesystem::remove_all(it->path(), entryError);
    }
}

std::shared_ptr<RemoteClipFiles>& RemoteClipFiles::current() {
    static std::shared_ptr<RemoteClipFiles> offer;
    return offer;
}

bool& RemoteClipFiles::quitting() {
    static bool quitting = false;
    return quitting;
}

std::function<void(dispatch::Duration)>& RemoteClipFiles::pumpEvents() {
    static std::function<void(dispatch::Duration)> pump = [](dispatch::Duration slice) {
        clipboard::runEventsFor(std::chrono::duration_cast<std::chrono::milliseconds>(slice));
    };
    return pump;
}

std::optional<std::string> RemoteClipFiles::localName(std::string_view remotePath) {
    if (remotePath.find('\0') != std::string_view::npos) return std::nullopt;
    while (!remotePath.empty() && (remotePath.back() == '/' || remotePath.back() == '\\')) remotePath.remove_suffix(1);
    auto cut = remotePath.find_last_of("/\\");
    auto name = cut == std::string_view::npos ? remotePath : remotePath.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

std::optional<long> RemoteClipFiles::readIndex(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned long magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<unsigned long>(std::numeric_limits<long>::max());
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    if (!negative) return static_cast<long>(magnitude);
    return magnitude == max + 1 ? std::numeric_limits<long>::min() : -static_cast<long>(magnitude);
}

std::string RemoteClipFiles::displayName() const {
    if (paths.size() != 1) return fmt::format("{} items", paths.size());
    const auto& path = paths.front();
    std::string last;
    for (std::size_t start = 0; start <= path.size();) {
        auto cut = path.find('/', start);
        if (cut == std::string::npos) cut = path.size();
        if (cut > start) last = path.substr(start, cut - start);
        start = cut + 1;
    }
    return last.empty() ? path : last;
}

clipboard::Clipboard* RemoteClipFiles::board() const {
    auto v = viewer.lock();
    return v ? v->services.clipboard.get() : nullptr;
}

std::shared_ptr<ViewerController> RemoteClipFiles::liveViewer() const { return viewer.lock(); }

void RemoteClipFiles::post(const std::string& title, const std::string& body) const {
    auto v = viewer.lock();
    if (v && v->services.notifier) v->services.notifier->post(title, body, "clipfiles-" + remoteID);
}

void RemoteClipFiles::noticeForAWhile(const std::string& text) {
    if (auto v = viewer.lock()) v->showNotice(text, kNoticeClears);
}

void RemoteClipFiles::failed() {
    noticeForAWhile(kCouldNotCopy);
    post(kCouldNotCopy, displayName());
}

void RemoteClipFiles::write(clipboard::Clipboard& b) {
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    changeCount = b.offerFiles(
        paths.size(),
        [weak](const std::vector<std::string>& items) {
            auto offer = weak.lock();
            return offer ? offer->provide(items) : std::vector<std::string>{};
        },
        [weak] {
            if (auto offer = weak.lock()) offer->finishedWithProvider();
        });
    writtenAt = dispatch::now();
    current() = shared_from_this();
}

void RemoteClipFiles::finishedWithProvider() {
    // Not inside the clipboard's own call: on the next turn of the main queue.
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    dispatch::mainQueue().async([weak] {
        auto offer = weak.lock();
        auto* b = offer ? offer->board() : nullptr;
        if (b && b->changeCount() != offer->changeCount) offer->retire(*b);
    });
}

std::vector<std::string> RemoteClipFiles::provide(const std::vector<std::string>& items) {
    auto self = shared_from_this();  // a renewal may drop the last other reference
    std::vector<std::string> out;
    if (items.empty()) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (auto url = provideItem(static_cast<long>(i))) out.push_back(std::move(*url));
        return out;
    }
    for (auto& item : items)
        if (auto index = readIndex(item))
            if (auto url = provideItem(*index)) out.push_back(std::move(*url));
    return out;
}

std::optional<std::string> RemoteClipFiles::provideItem(long index) {
    if (index < 0 || static_cast<std::size_t>(index) >= paths.size()) return std::nullopt;
    if (!urls) waitForFiles();
    if (!urls || !(*urls)[static_cast<std::size_t>(index)]) {
        if (!later) renew();
        return std::nullopt;
    }
    return (*urls)[static_cast<std::size_t>(index)];
}

void RemoteClipFiles::waitForFiles() {
    auto v = viewer.lock();
    if (retired || waiting || later || quitting() || !v || v->session.phase.kind != ViewerController::Phase::Kind::connected)
        return;
    auto self = shared_from_this();
    if (!fetchStarted) startFetch();
    waiting = true;
    const auto start = dispatch::now();
    bool told = false;
    const std::string copying = "Copying " + displayName() + " from the remote clipboard…";
    while (!urls && !retired && !quitting()) {
        const double elapsed = secondsSince(start);
        if (!told && elapsed > std::chrono::duration<double>(kNoticeAfter).count()) {
            told = true;
            v->setNotice(copying);
            post("Copying from the remote computer", displayName() + " is on its way and is pasted once it is here.");
        }
        auto transfers = transfersInFolder();
        if (std::any_of(transfers.begin(), transfers.end(), [](auto& t) { return t.stopped; })) break;
        if (shouldStopWaiting(elapsed)) {
            later = true;
            v->setNotice(copying);
            post("Copying from the remote computer", displayName() + " is on its way. Once it is here, paste it with Ctrl+V.");
            std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
            dispatch::mainQueue().asyncAfter(kLateCheck, [weak] {
                if (auto offer = weak.lock()) offer->lateCheck();
            });
            waiting = false;
            return;
        }
        pumpEvents()(kSlice);
    }
    if (told && v->services.notifier) v->services.notifier->remove("clipfiles-" + remoteID);
    const bool any = urls && std::any_of(urls->begin(), urls->end(), [](auto& u) { return u.has_value(); });
    if (any) {
        if (told && v->session.notice == copying) v->setNotice(std::nullopt);
    } else if (!retired && !quitting()) {
        failed();
    }
    waiting = false;
}

void RemoteClipFiles::startFetch() {
    fetchStarted = dispatch::now();
    std::error_code error;
    std::filesystem::create_directories(dir, error);  // a failure shows as failed transfers
    auto v = viewer.lock();
    if (!v || !v->services.files) {
        filesArrived(std::vector<std::optional<std::string>>(paths.size()));
        return;
    }
    // The answers are counted; the last one hands every slot over.
    struct Count {
        std::vector<std::optional<std::string>> slots;
        std::size_t left;
    };
    auto count = std::make_shared<Count>(Count{std::vector<std::optional<std::string>>(paths.size()), paths.size()});
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        v->services.files->fetchClipFile(paths[i], dir, [weak, count, i](std::optional<std::string> local) {
            if (!count->left) return;  // a channel that answers twice
            count->slots[i] = std::move(local);
            if (--count->left) return;
            dispatch::mainQueue().async([weak, count] {
                if (auto offer = weak.lock()) offer->filesArrived(std::move(count->slots));
            });
        });
    }
}

void RemoteClipFiles::filesArrived(std::vector<std::optional<std::string>> slots) {
    if (retired) return;
    urls = std::move(slots);
    auto v = viewer.lock();
    auto* b = board();
    if (!later || !v || !b || b->changeCount() != changeCount) return;
    std::vector<std::string> files;
    for (auto& url : *urls)
        if (url) files.push_back(*url);
    if (files.empty()) {
        failed();
        renew();
        return;
    }
    handedOver = true;
    auto written = b->writeFiles(files);
    if (!written) return;
    v->clipboardWritten(*written);
    const auto name = files.size() == 1 ? std::filesystem::path(files.front()).filename().string()
                                        : fmt::format("{} items", files.size());
    const auto text = name + " on your clipboard: paste with Ctrl+V in the file manager.";
    noticeForAWhile(text);
    post("On your clipboard", text);
}

void RemoteClipFiles::lateCheck() {
    if (retired || urls || !viewer.lock()) return;
    auto transfers = transfersInFolder();
    if (std::any_of(transfers.begin(), transfers.end(), [](auto& t) { return t.received > 0 || t.finished; })) return;
    failed();
    later = false;
    renew();
}

void RemoteClipFiles::renew() {
    auto* b = board();
    if (renewing || retired || quitting() || !b || b->changeCount() != changeCount) return;
    renewing = true;
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    dispatch::mainQueue().async([weak] {
        auto offer = weak.lock();
        auto v = offer ? offer->viewer.lock() : nullptr;
        auto* b = offer ? offer->board() : nullptr;
        if (!v || !b || offer->retired || b->changeCount() != offer->changeCount ||
            v->session.phase.kind == ViewerController::Phase::Kind::ended)
            return;
        if (v->clip.remoteClip) v->clip.remoteClip->retire(*b);
        v->clip.remoteClip.reset();
        v->offerRemoteClipFiles(offer->paths, offer->size, offer->keeps);
    });
}

std::vector<FileChannel::ReceivingTransfer> RemoteClipFiles::transfersInFolder() const {
    auto v = viewer.lock();
    if (!v || !v->services.files || !fetchStarted) return {};
    const auto prefix = dir.string() + "/";
    std::vector<FileChannel::ReceivingTransfer> mine;
    for (auto& t : v->services.files->receivingTransfers())
        if (t.path.starts_with(prefix)) mine.push_back(t);
    return mine;
}

bool RemoteClipFiles::shouldStopWaiting(double elapsed) const {
    if (elapsed > 30) return true;
    auto transfers = transfersInFolder();
    if (transfers.empty()) return elapsed > 8;
    std::int64_t received = 0, sizes = 0;
    for (auto& t : transfers) received += t.received, sizes += t.size;
    if (elapsed > 8 && received == 0) return true;
    if (elapsed <= 2 || received == 0 || !fetchStarted) return false;
    const double expected = static_cast<double>(std::max(sizes, size.value_or(0)));
    const double rate = static_cast<double>(received) / std::max(secondsSince(*fetchStarted), 0.5);
    const double remaining = std::max(expected - static_cast<double>(received), 0.0) / rate;
    return elapsed + remaining > 30;
}

void RemoteClipFiles::retire(clipboard::Clipboard& b) {
    if (retired) return;
    auto self = shared_from_this();  // current() may hold the last reference
    retired = true;
    quitObservation_.cancel();
    if (current().get() == this && b.changeCount() != changeCount) current().reset();
    auto v = viewer.lock();
    if (v && v->services.files && fetchStarted && !urls) v->services.files->cancelReceivingIn(dir);
    // The offer's folder goes with it, fetched files and parts alike (nothing else would ever remove it),
    // unless its files are on the clipboard themselves now.
    urls.reset();
    std::error_code error;
    if (!handedOver) std::filesystem::remove_all(dir, error);
}

void RemoteClipFiles::clearIfOurs(clipboard::Clipboard& b) {
    if (b.changeCount() != changeCount || urls) return;
    auto self = shared_from_this();
    b.clear();
    if (current().get() == this) current().reset();
}

}  // namespace kn
