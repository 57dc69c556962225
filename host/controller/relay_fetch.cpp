#include "host/controller/relay_fetch.h"

#include <fmt/format.h>

#include <charconv>

#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
constexpr std::string_view kPrefix = "kestrelon-relay:";
constexpr std::size_t kMaxPath = 4096;
}  // namespace

std::optional<RelayPath> relayPathParts(std::string_view text) {
    if (text.size() > kPrefix.size() + 24 + kMaxPath || text.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    text.remove_prefix(kPrefix.size());
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto number = text.substr(0, colon);
    RelayPath parts;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parts.window);
    if (error != std::errc() || end != number.data() + number.size() || parts.window < 0) return std::nullopt;
    parts.path = std::string(text.substr(colon + 1));
    if (parts.path.empty()) return std::nullopt;
    return parts;
}

std::string relayPathText(const RelayPath& parts) { return fmt::format("{}{}:{}", kPrefix, parts.window, parts.path); }

FetchedItem::~FetchedItem() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

RelayFetch::RelayFetch(Parts parts) : parts_(std::move(parts)) {}

void RelayFetch::offered(const std::string& sessionID, const std::string& relayPath) {
    if (relayPathParts(relayPath)) offered_[sessionID].insert(relayPath);
}

void RelayFetch::windowClosed(std::int64_t window) {
    for (auto& [session, paths] : offered_)
        std::erase_if(paths, [window](const std::string& p) {
            auto parts = relayPathParts(p);
            return !parts || parts->window == window;
        });
    std::erase_if(offered_, [](auto& entry) { return entry.second.empty(); });
}

void RelayFetch::sessionEnded(const std::string& sessionID) { offered_.erase(sessionID); }

void RelayFetch::fetch(const std::string& sessionID, const std::string& relayPath,
                       std::function<void(std::shared_ptr<FetchedItem>)> done) {
    auto parts = relayPathParts(relayPath);
    if (!parts) return done(nullptr);
    auto named = offered_.find(sessionID);
    if (named == offered_.end() || !named->second.contains(relayPath)) {
        log::write("host", "a relay path this computer never named to the session was refused");
        return done(nullptr);
    }
    auto fetcher = parts_.window ? parts_.window(parts->window) : std::nullopt;
    if (!fetcher || !*fetcher) return done(nullptr);
    std::error_code error;
    auto base = parts_.temporary.empty() ? std::filesystem::temp_directory_path(error) : parts_.temporary;
    auto folder = base / ("Kestrelon-relay-" + text::newUuidText());
    std::filesystem::create_directories(folder, error);  // a failure shows as a failed fetch
    auto name = std::filesystem::path(parts->path).filename().string();
    (*fetcher)(parts->path, folder,
               [folder, name, done = std::move(done)](std::optional<std::filesystem::path> copy) {
                   log::write("host", fmt::format("dragged {} fetched from the session below: {}", name, copy ? "ok" : "failed"));
                   if (!copy) {
                       std::error_code ignored;
                       std::filesystem::remove_all(folder, ignored);
                       return done(nullptr);
                   }
                   done(std::make_shared<FetchedItem>(folder, *copy));
               });
}

}  // namespace kn
