#include "host/dispatch/chat_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {

constexpr std::size_t kMaxNameBytes = 200;

std::string technicianName(const ControlledSession& session) {
    return session.technician.name.empty() ? session.technician.displayName() : session.technician.name;
}

// "name.ext", "name 2.ext", ... : the first that is not taken, made so that nothing is overwritten.
std::optional<std::filesystem::path> claimName(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::path base(name);
    std::string stem = base.stem().string(), extension = base.extension().string();
    if (stem.empty()) stem = name, extension.clear();
    for (int n = 1; n < 1000; ++n) {
        auto candidate = folder / (n == 1 ? name : stem + " " + std::to_string(n) + extension);
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

ChatFileIntake::~ChatFileIntake() { reset(); }

std::string ChatFileIntake::safeName(const std::string& name) {
    std::string last = name;
    if (auto slash = last.find_last_of("/\\"); slash != std::string::npos) last = last.substr(slash + 1);
    std::string out;
    for (unsigned char c : last)
        if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
    if (out.size() > kMaxNameBytes) {
        // Cut at a character's start, so the name stays UTF-8.
        std::size_t cut = kMaxNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    return out.empty() ? "File" : out;
}

bool ChatFileIntake::begin(const std::string& id, const std::string& name, std::int64_t size, const std::string& sessionID) {
    if (size < 0 || size > kMaxFileSize || files_.contains(id) || files_.size() >= kMaxOpenFiles) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    Incoming file;
    file.name = safeName(name);
    file.sessionID = sessionID;
    file.size = size;
    file.part = folder_ / ("." + id + ".part");
    file.fd = ::open(file.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file.fd < 0) {
        log::write("host", "a chat file could not be opened for writing");
        return false;
    }
    file.last = dispatch::now();
    files_.emplace(id, std::move(file));
    return true;
}

void ChatFileIntake::drop(std::map<std::string, Incoming>::iterator it) {
    if (it->second.fd >= 0) ::close(it->second.fd);
    std::error_code ec;
    std::filesystem::remove(it->second.part, ec);
    files_.erase(it);
}

std::optional<double> ChatFileIntake::piece(const std::string& id, const std::string& base64) {
    auto it = files_.find(id);
    if (it == files_.end() || base64.size() > kMaxPieceBase64) return std::nullopt;
    auto bytes = crypto::base64Decode(base64);
    if (!bytes) return std::nullopt;
    auto& file = it->second;
    if (file.written + static_cast<std::int64_t>(bytes->size()) > file.size) {
        drop(it);
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < bytes->size()) {
        ssize_t n = ::write(file.fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            drop(it);
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    file.written += static_cast<std::int64_t>(done);
    file.last = dispatch::now();
    return file.size == 0 ? 1.0 : static_cast<double>(file.written) / static_cast<double>(file.size);
}

bool ChatFileIntake::isFrom(const std::string& id, const std::string& sessionID) const {
    auto it = files_.find(id);
    return it != files_.end() && it->second.sessionID == sessionID;
}

std::optional<std::filesystem::path> ChatFileIntake::finish(const std::string& id) {
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    auto& file = it->second;
    bool complete = file.written == file.size && ::fsync(file.fd) == 0;
    ::close(file.fd);
    file.fd = -1;
    std::optional<std::filesystem::path> saved;
    if (complete) saved = claimName(folder_, file.name);
    if (saved && ::rename(file.part.c_str(), saved->c_str()) != 0) {
        std::error_code ec;
        std::filesystem::remove(*saved, ec);
        saved.reset();
    }
    drop(it);
    return saved;
}

std::vector<std::string> ChatFileIntake::dropStale() {
    std::vector<std::string> stale;
    auto now = dispatch::now();
    for (auto it = files_.begin(); it != files_.end();) {
        auto next = std::next(it);
        if (now - it->second.last > kStaleAfter) {
            stale.push_back(it->first);
            drop(it);
        }
        it = next;
    }
    return stale;
}

void ChatFileMessages::relay(const Json& message, const ControlledSession& from) {
    if (!parts_.sessions) return;
    for (const auto& s : parts_.sessions())
        if (s.get() != &from && s->mode == ControlledSession::Mode::call && s->connected && s->extraOf.expired())
            s->sendControl(message);
}

void ChatFileMessages::receive(const std::string& type, const Json& message, const std::shared_ptr<ControlledSession>& session) {
    if (session->mode != ControlledSession::Mode::call || !parts_.intake) return;
    auto idValue = message.find("id");
    if (idValue == message.end() || !idValue->is_string() || !text::isUuid(idValue->get<std::string>())) return;
    const std::string id = idValue->get<std::string>();
    auto& intake = *parts_.intake;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = message.find(key);
        return it != message.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    if (type == "chat-file") {
        for (const auto& gone : intake.dropStale())
            if (parts_.updateFile) parts_.updateFile(gone, std::nullopt, true, 0);
        if (parts_.hasMessage && parts_.hasMessage(id)) return;
        auto size = message.find("size");
        double announced = size != message.end() && size->is_number() ? size->get<double>() : -1;
        if (!(announced >= 0) || announced > static_cast<double>(ChatFileIntake::kMaxFileSize)) return;
        const std::string name = text("name").value_or("");
        if (!intake.begin(id, name, static_cast<std::int64_t>(announced), session->id)) return;
        auto relayed = message.find("relayed");
        bool participant = relayed != message.end() && relayed->is_boolean() && relayed->get<bool>() && session->groupAgreed;
        std::string sender = participant ? text("sender").value_or(technicianName(*session)) : technicianName(*session);
        if (parts_.addIncomingFile)
            parts_.addIncomingFile(id, ChatFileIntake::safeName(name), static_cast<std::int64_t>(announced), sender,
                                   participant ? "participant" : "technician");
    } else if (type == "chat-chunk") {
        if (!intake.isFrom(id, session->id)) return;
        if (auto data = text("data"))
            if (auto progress = intake.piece(id, *data); progress && parts_.updateFile)
                parts_.updateFile(id, std::nullopt, false, *progress);
    } else {
        if (!intake.isFrom(id, session->id)) return;
        auto saved = intake.finish(id);
        if (parts_.updateFile) parts_.updateFile(id, saved, !saved, 1.0);
    }
    relay(message, *session);
}

void ChatFileMessages::install(ControlDispatcher& dispatcher) {
    for (const char* type : {"chat-file", "chat-chunk", "chat-file-end"})
        dispatcher.on(type, [this](const ControlCall& c) { receive(c.type, *c.message, c.session); });
}

}  // namespace kn
