#pragma once
// Items dragged out of a viewer window on this computer are files of the computer below it. The host
// names them to its technician under relay paths ("kestrelon-relay:" + window number + ":" + the path
// below) and fetches one when the technician's side asks for it, through that window's own session.
//
// Only what this computer named may be fetched: each relay path is remembered for the session it was
// offered to, and forgotten when its window closes; any other path is refused (a technician must not
// reach into arbitrary windows or paths of the computer below).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kn {

struct RelayPath {
    std::int64_t window = 0;
    std::string path;
    bool operator==(const RelayPath&) const = default;
};

// "kestrelon-relay:7:/Users/a/b:c.txt" -> {7, "/Users/a/b:c.txt"}; none for any other form (an empty or
// non-decimal number, no colon after it, an empty path, a number out of range).
std::optional<RelayPath> relayPathParts(std::string_view text);
std::string relayPathText(const RelayPath& parts);

// A fetched item in its own temporary folder; the folder goes when the last holder lets go.
class FetchedItem {
public:
    FetchedItem(std::filesystem::path folder, std::filesystem::path item) : folder_(std::move(folder)), item_(std::move(item)) {}
    ~FetchedItem();
    FetchedItem(const FetchedItem&) = delete;
    FetchedItem& operator=(const FetchedItem&) = delete;
    const std::filesystem::path& path() const { return item_; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_, item_;
};

class RelayFetch {
public:
    // A viewer window's session: fetches a path of the computer below into a folder and answers with
    // the local copy (none: failed). Answers exactly once.
    using Fetcher = std::function<void(const std::string& path, const std::filesystem::path& folder,
                                       std::function<void(std::optional<std::filesystem::path>)> done)>;
    struct Parts {
        // The fetcher of the viewer window with that number, while it is open; none otherwise.
        std::function<std::optional<Fetcher>(std::int64_t window)> window;
        // Where the fetch folders are made; empty: the system's temporary folder.
        std::filesystem::path temporary;
    };
    explicit RelayFetch(Parts parts);

    // This computer named the path to the session in its answer to a drag query.
    void offered(const std::string& sessionID, const std::string& relayPath);
    // A viewer window closed: what it offered is forgotten.
    void windowClosed(std::int64_t window);
    void sessionEnded(const std::string& sessionID);

    // The session's file channel asks for a relay path. Answers once: the item, or none.
    void fetch(const std::string& sessionID, const std::string& relayPath,
               std::function<void(std::shared_ptr<FetchedItem>)> done);

private:
    Parts parts_;
    std::map<std::string, std::set<std::string>> offered_;
};

}  // namespace kn
