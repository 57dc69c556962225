// The clipboard both ways. What the technician copies follows to the host while the session window is
// the key window (never what was there before the session, never what a password manager marked,
// never copied files, which travel only by a paste); a paste in the session window waits until the
// clipboard has reached the host before the paste keys go. What the host copies lands on this
// computer's clipboard, its files as an offer that is fetched only when something pastes it.

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/text/text.h"
#include "platform/text/uuid.h"
#include "viewer/remote_clip_files.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

// Made once and shared by every viewer while one lives.
std::shared_ptr<dispatch::Queue> viewerClipboardQueue() {
    static std::weak_ptr<dispatch::Queue> shared;
    auto queue = shared.lock();
    if (!queue) {
        queue = dispatch::makeSerialQueue("ch.halverstrand.kestrelon.viewer-clipboard");
        shared = queue;
    }
    return queue;
}

// The first `count` code points of a UTF-8 text; whether it had more.
std::pair<std::string, bool> firstCodePoints(const std::string& text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
        if (seen == count) return {text.substr(0, i), true};
        ++seen;
    }
    return {text, false};
}

Json pasteKey(bool down, const std::map<std::string, bool>& mods) {
    Json m = Json::object();
    for (auto& [name, on] : mods) m[name] = on;
    return {{"t", "key"}, {"code", "KeyV"}, {"down", down}, {"mods", std::move(m)}};
}

const std::string kPasteFailed = "Could not paste on the remote Mac: ";

}  // namespace

std::map<std::string, std::int64_t>& ViewerController::clipboardSentTo() {
    static std::map<std::string, std::int64_t> sent;
    return sent;
}

std::map<std::string, std::int64_t>& ViewerController::clipboardWrittenFor() {
    static std::map<std::string, std::int64_t> written;
    return written;
}

void ViewerController::setClipboardWatch(bool on) {
    clip.clipboardTimer.cancel();
    if (!on) return;
    syncClipboard(false);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    clip.clipboardTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), kClipboardTick, [weak] {
        if (auto v = weak.lock()) v->clipboardTick();
    });
}

bool ViewerController::syncClipboard(bool forced) {
    auto& board = services.clipboard;
    if (!board) return false;
    const auto n = board->changeCount();
    if (session.phase.kind != Phase::Kind::connected) return false;
    auto permission = [this](const char* name) {
        auto it = session.remotePermissions.find(name);
        return it == session.remotePermissions.end() || it->second;
    };
    if (!permission("clipboard") || !permission("control") || clip.viewOnly) return false;
    if (n == clip.clipboardSent) return false;
    auto kinds = board->kinds();
    if (!forced) {
        if (n == clip.clipboardChecked || n == clip.clipboardAtStart) return false;
        clip.clipboardChecked = n;
        if (kinds.concealed) return false;
    }
    if (kinds.files) return false;

    clip.clipboardSent = n;
    if (forced) countFeature("paste_text");
    const bool rich = services.files && services.files->takesRichClipboard();
    if (!clip.queue) clip.queue = viewerClipboardQueue();
    // Reading (and encoding a picture) can be slow: it runs on the clipboard queue, the send on main.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    clip.queue->async([weak, board, n, forced, rich] {
        auto content = board->read();
        std::optional<std::string> text, png;
        Json kinds = Json::object();
        if (content.text && !content.text->empty()) {
            text = std::move(content.text);
            if (rich) kinds = clipboard::richKindsWithin(text->size(), board->readRich());
        } else {
            png = std::move(content.png);
        }
        dispatch::mainQueue().async([weak, n, forced, text = std::move(text), png = std::move(png),
                                     kinds = std::move(kinds)]() mutable {
            if (auto v = weak.lock()) v->applyClipboard(n, std::move(text), std::move(png), forced, std::move(kinds));
        });
    });
    return true;
}

void ViewerController::applyClipboard(std::int64_t count, std::optional<std::string> text,
                                      std::optional<std::string> png, bool forced, Json rich) {
    auto& board = services.clipboard;
    bool current = board && session.phase.kind == Phase::Kind::connected && board->changeCount() == count;
    auto& files = services.files;
    if (current && text && !rich.empty()) {
        Json message = {{"t", "clipboard"}, {"text", *text}};
        message.update(rich);
        if (clipboard::clipboardMessageSize(text->size(), rich) <= kMaxClipboardMessageBytes) {
            sendToRemote(std::move(message));
            if (forced) sendPendingPaste();
            return;
        }
        // Too big for one message: the whole message as a clipboard file when the host takes rich
        // kinds; otherwise the text goes on alone.
        if (files && files->takesRichClipboard()) {
            auto whole = message.dump(-1, ' ', false, Json::error_handler_t::replace);
            if (files->sendClipboardFile(whole, "clipboard.json")) return;
        }
    }
    if (current && text) {
        if (text->size() > kMaxClipboardMessageBytes) {
            // Too long for one message: as a clipboard file when the host takes one; its delivery (or the
            // paste's own deadline) releases a waiting paste.
            if (files && files->takesClipboardText() && files->sendClipboardFile(*text, "clipboard.txt")) return;
            if (text::characterCount(*text) > kMaxClipboardCharacters) {
                log::write("viewer", fmt::format("a clipboard text of {} bytes is too long to send", text->size()));
                if (forced) sendPendingPaste();
                return;
            }
        }
        sendToRemote({{"t", "clipboard"}, {"text", std::move(*text)}});
        if (forced) sendPendingPaste();
        return;
    }
    if (current && png && files && files->takesClipboardImages()) {
        if (!files->sendClipboardFile(*png, "clipboard.png") && forced) sendPendingPaste();
        return;
    }
    if (forced) sendPendingPaste();
}

bool ViewerController::pasteFiles(const std::vector<std::filesystem::path>& urls,
                                  const std::map<std::string, bool>& mods) {
    auto& board = services.clipboard;
    const auto n = board ? board->changeCount() : -1;
    if (paste.filePaste && paste.filePaste->clipboard == n) return true;
    auto id = services.files ? services.files->sendPasteFiles(urls) : std::nullopt;
    if (!id) return false;
    countFeature("paste_files");
    paste.filePaste = Paste::FilePaste{*id, mods, n};
    auto what = urls.size() == 1 ? urls.front().filename().string() : fmt::format("{} items", urls.size());
    setNotice("Copying " + what + " to the remote Mac…");
    return true;
}

void ViewerController::holdPaste(const std::map<std::string, bool>& mods) {
    paste.pendingPasteMods = mods;
    auto id = text::newUuidText();
    paste.pendingPasteID = id;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(kPasteWait, [weak, id] { pasteFallback(weak, id); });
}

void ViewerController::typeClipboardText() {
    countFeature("type_clipboard");
    std::optional<std::string> text;
    if (services.clipboard) text = services.clipboard->read().text;
    if (!text || text->empty()) {
        setNotice("There is no text on this computer’s clipboard.");
        return;
    }
    auto [first, more] = firstCodePoints(*text, kMaxTypedCharacters);
    if (more) setNotice("Only the first 10,000 characters are typed.");
    sendToRemote({{"t", "text"}, {"s", std::move(first)}, {"keys", true}});
}

void ViewerController::clipboardImageSent(std::int64_t count) {
    clip.clipboardSent = count;
    clipboardSentTo()[session.remoteID] = count;
    if (clip.remoteClip && services.clipboard) clip.remoteClip->retire(*services.clipboard);
}

void ViewerController::sendPendingPaste() {
    if (!paste.pendingPasteMods) return;
    auto mods = std::move(*paste.pendingPasteMods);
    paste.pendingPasteMods.reset();
    paste.pendingPasteID.reset();
    sendToRemote(pasteKey(true, mods));
    sendToRemote(pasteKey(false, mods));
    auto held = std::exchange(paste.pasteHeld, {});
    for (auto& message : held) sendToRemote(std::move(message));
}

void ViewerController::pasteDelivered(const std::string& id) {
    if (!paste.filePaste || paste.filePaste->id != id) return;
    auto done = std::move(*paste.filePaste);
    paste.filePaste.reset();
    setNotice(std::nullopt);
    if (services.clipboard && services.clipboard->changeCount() == done.clipboard) clip.clipboardSent = done.clipboard;
    sendToRemote(pasteKey(true, done.mods));
    sendToRemote(pasteKey(false, done.mods));
}

void ViewerController::pasteFailed(const std::string& id, const std::string& reason) {
    if (!paste.filePaste || paste.filePaste->id != id) return;
    paste.filePaste.reset();
    auto text = kPasteFailed + reason;
    setNotice(text);
    // Cleared later only while it still shows this failure: a newer notice stays.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(kPasteFailedNotice, [weak, text] {
        auto v = weak.lock();
        if (v && v->session.notice == text) v->setNotice(std::nullopt);
    });
}

bool ViewerController::clipboardAllowed() const {
    if (session.mode != Mode::screen) return false;
    auto it = session.remotePermissions.find("clipboard");
    return it == session.remotePermissions.end() || it->second;
}

void ViewerController::clipboardWritten(std::int64_t count) {
    clip.clipboardSent = count;
    clipboardWrittenFor()[session.remoteID] = count;
}

void ViewerController::offerRemoteClipFiles(const std::vector<std::string>& paths, std::optional<std::int64_t> size,
                                            bool keeps) {
    auto& board = services.clipboard;
    if (!board) return;
    auto& current = RemoteClipFiles::current();
    if (current && current != clip.remoteClip && !current->retired) {
        if (current->changeCount == board->changeCount() && current->remoteID == session.remoteID &&
            current->paths == paths && dispatch::now() - current->writtenAt < std::chrono::seconds(3)) {
            clip.clipboardSent = board->changeCount();
            return;
        }
    }
    if (clip.remoteClip) {
        clip.remoteClip->retire(*board);
        clip.remoteClip.reset();
    }
    if (paths.empty()) {
        clip.clipboardSent = board->changeCount();
        return;
    }
    auto offer = RemoteClipFiles::make(paths, size, keeps, weak_from_this(), session.remoteID);
    offer->write(*board);
    clip.remoteClip = offer;
    clip.clipboardSent = offer->changeCount;
    clipboardWrittenFor()[session.remoteID] = offer->changeCount;
}

void ViewerController::takeRemoteClipboard(const Json& message) {
    if (!clipboardAllowed()) return;
    auto it = message.find("text");
    if (it == message.end() || !it->is_string()) {
        log::write("viewer", "a clipboard message without its text was refused");
        return;
    }
    auto& board = services.clipboard;
    if (!board) return;
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() > clipboard::kMaxWriteText) {
        log::write("viewer", fmt::format("a clipboard text of {} bytes from the remote computer was refused", text.size()));
        return;
    }
    if (clip.remoteClip) clip.remoteClip->retire(*board);
    auto count = board->writeText(text, clipboard::richDataOf(message));
    if (count) clipboardWritten(*count);
}

std::optional<ViewerController::ClipFilesOffer> ViewerController::readClipFiles(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    ClipFilesOffer offer;
    if (auto it = message.find("paths"); it != message.end()) {
        if (!it->is_array() || it->size() > kMaxClipFiles) return std::nullopt;
        for (auto& path : *it) {
            if (!path.is_string()) return std::nullopt;
            const auto& text = path.get_ref<const std::string&>();
            if (text.size() > kMaxRemotePath || !RemoteClipFiles::localName(text)) return std::nullopt;
            offer.paths.push_back(text);
        }
    }
    if (auto it = message.find("size"); it != message.end()) {
        if (!it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
        offer.size = it->get<std::int64_t>();
    }
    return offer;
}

void ViewerController::takeRemoteClipFiles(const Json& message) {
    if (!clipboardAllowed()) return;
    // Without a file channel the files could never be fetched: an offer would only replace what the
    // technician has copied with nothing to paste.
    if (!services.files) {
        log::write("viewer", "the remote computer's copied files were not offered: this session has no file channel");
        return;
    }
    auto offer = readClipFiles(message);
    if (!offer) {
        log::write("viewer", "a list of the remote clipboard's files was refused: a field is missing or of the wrong kind");
        return;
    }
    offerRemoteClipFiles(offer->paths, offer->size, false);
}

}  // namespace kn
