#pragma once
// The facts about one computer: the other end of a session, or this computer describing itself.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/foundation/json_value.h"

namespace kn {

struct RemoteInfo {
    std::string computer{};
    std::string user{};
    std::string account{};
    std::string os{};
    std::string model{};
    std::map<std::string, JSONValue> details{};

    // One flat object: the five texts, then each detail beside them (a detail under one of the five
    // names is not written).
    Json toJson() const;
    // Fails only when the value is not an object; members of the wrong kind read as empty.
    static Result<RemoteInfo> fromJson(const Json& json);
    // From a received "info" message: nothing unless "computer" is a text; "t" is not a detail.
    static std::optional<RemoteInfo> fromMessage(const Json& message);
    // The "info" message for this record: "t" and the five texts, without details.
    Json infoMessage() const;

    bool isWindows() const;
    bool isMac() const;
    // Whether the peer's "app_version" is at least the given version.
    bool hasAppVersion(std::string_view minimum) const;

    // How this computer describes itself (details empty: the system facts are added by the sender).
    static RemoteInfo local();
    // This computer's system facts for the "info" message: the detail keys that have a source here.
    static std::map<std::string, JSONValue> localDetails();

    std::string userLabel() const;
    std::string title() const;
    std::string displayName() const;
    std::optional<std::string> friendlyModelName() const;
    std::optional<std::string> processorLabel() const;
    std::optional<std::string> memoryLabel() const;
    std::vector<std::pair<std::string, std::string>> detailLines() const;

    friend bool operator==(const RemoteInfo&, const RemoteInfo&) = default;
};

// Whether a computer name says nothing about the computer ("MacBook-Pro.local", "DESKTOP-7H2K9QX").
bool isGenericComputerName(std::string_view name);

// The marketing name of a model identifier, when known. No table of them exists on this system.
std::optional<std::string> marketingModelName(std::string_view identifier);

}  // namespace kn
