#pragma once
// Session statistics kept until the server has them: a small JSON file ("Pending Figures.json") of at
// most 20 entries {"sid", "side", "stats", "at"}, written before a farewell leaves and removed once the
// link says it was carried, so that figures survive a failed send, a quit or a crash. What is left is
// uploaded later in batches ("session_stats"). Statistics whose farewell is still on its way are
// "under way" (in memory only) and are not uploaded until that path has ended.
//
// The list is tiny, so each operation reads and rewrites the file whole, on the caller's thread (the
// main thread): a keep at quit is on disk before the final request leaves.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "connect/signal_message.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class PendingFigures {
public:
    static constexpr std::size_t kMaxEntries = 20;
    static constexpr double kMaxAgeSeconds = 2'592'000;  // 30 days
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    // The upload: the request body and, later, the answer's HTTP status (0: no answer, -1: not sent).
    using Post = std::function<void(const Json& body, std::function<void(int status)> answered)>;
    // This computer's host ID and token; none while it is not registered.
    using Identity = std::function<std::optional<std::pair<std::string, std::string>>()>;

    // No file: nothing is kept (the login-window agent, or no folder for it).
    explicit PendingFigures(std::optional<std::filesystem::path> file = std::nullopt) : file_(std::move(file)) {}

    void setFile(std::optional<std::filesystem::path> file) { file_ = std::move(file); }
    Post post;
    Identity identity;

    // Stores the statistics under (sid, side), replacing an older entry of that pair, and marks them
    // under way. Statistics that cannot be encoded are not stored.
    void keep(const std::string& sid, const std::string& side, const SignalMessage::ByeStats& stats);
    // Removes the entry of (sid, side).
    void drop(const std::string& sid, const std::string& side);
    // The farewell's own path ended, carried or not: the entry may now be uploaded.
    void endSending(const std::string& sid, const std::string& side);
    // Uploads what is due; cheap to call often.
    void sendPending();

    // The stored entries, as read now (old ones left out).
    std::vector<Json> entries() const;
    bool contains(const std::string& sid, const std::string& side = "host") const;
    bool empty() const { return entries().empty(); }

private:
    void save(const std::vector<Json>& list) const;
    void answered(int status, const std::vector<std::pair<std::string, std::string>>& sent);

    std::optional<std::filesystem::path> file_;
    std::set<std::string> underWay_;
    int state_ = 2;  // 0 nothing to upload, 1 entries to upload, 2 the file must be read first
    bool sendingNow_ = false;
    dispatch::WallTime notBefore_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The statistics' JSON form (the "stats" object of a farewell) and back.
std::optional<Json> encodeByeStats(const SignalMessage::ByeStats& stats);

}  // namespace kn
