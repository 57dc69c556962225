#include "connect/session/connect_request.h"

#include <algorithm>

namespace kn {

ConnectRequest& ConnectRequest::shared() {
    static ConnectRequest instance;
    return instance;
}

void ConnectRequest::setPending(std::optional<Request> request) {
    pending_ = std::move(request);
    if (onPendingChanged) onPendingChanged();
}

namespace {
std::function<std::vector<SessionLogEntry>()>& logSource() {
    static std::function<std::vector<SessionLogEntry>()> source;
    return source;
}
}  // namespace

ConnectSection::ConnectSection(UserDefaults& defaults, const std::vector<SessionLogEntry>& log)
    : defaults_(defaults),
      opened_(defaults.boolean(kOpenedKey)),
      connectedOutBefore_(std::any_of(log.begin(), log.end(), [](const SessionLogEntry& e) { return !e.incoming; })) {}

ConnectSection& ConnectSection::shared() {
    static ConnectSection instance(UserDefaults::standard(),
                                   logSource() ? logSource()() : std::vector<SessionLogEntry>{});
    return instance;
}

void ConnectSection::setSessionLogSource(std::function<std::vector<SessionLogEntry>()> source) {
    logSource() = std::move(source);
}

void ConnectSection::setOpenedValue(bool value) {
    if (opened_ == value) return;
    opened_ = value;
    if (onOpenedChanged) onOpenedChanged();
}

void ConnectSection::setOpened(bool value) {
    if (opened_ == value) return;
    setOpenedValue(value);
    (void)defaults_.set(kOpenedKey, value);
}

}  // namespace kn
