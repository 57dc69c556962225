#pragma once
// One computer's health as the technician sees it from afar: the last known values, the moment they
// describe, what is being done now and why the last attempt failed. The values come from the server
// (what the computer last reported, the account action "host_health") or from a running session that
// asks the computer ("health"). The owner (a tool window or the address book's inspector) sends the
// server request, feeds the session's changes in and shows the published fields. Main queue only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "viewer/toolbar/device_health.h"

namespace kn {

class ViewerController;

// The health values a session shows: the received values completed with the program's version and
// release platform that the session's facts carry; before any values arrived only that version (not in
// a call or a group call); none when nothing is known. The controller's owner of these values may set
// `remoteHealthSource` to answer for it instead.
std::optional<DeviceHealth> remoteHealth(const ViewerController& viewer);
std::function<std::optional<DeviceHealth>(const ViewerController&)>& remoteHealthSource();

class HealthCheck : public std::enable_shared_from_this<HealthCheck> {
public:
    // A saved computer's program facts, as its address-book entry keeps them.
    struct HostApp {
        std::optional<std::string> version, platform;
    };

    static std::shared_ptr<HealthCheck> make(std::string remoteID, std::string label, bool isWindows, bool checksVersion,
                                             std::optional<HostApp> app = std::nullopt);

    const std::string remoteID, label;
    const bool isWindows, checksVersion;
    const std::optional<HostApp> app;

    // Published.
    std::optional<DeviceHealth> health;
    std::optional<double> asOf;  // seconds since 1970
    std::optional<std::string> progress, problem;
    std::string title;
    // Set by the owner: what the panel's refresh control runs.
    std::function<void()> refresh;
    // Called after each change of a published field, and every 30 s once values are shown (age texts).
    std::function<void()> onChange;

    // The account API's body of the reported-health request and its time-out.
    Json serverRequest() const { return Json{{"a", "host_health"}, {"remote_id", remoteID}}; }
    static constexpr int kServerTimeoutSeconds = 8;
    // The server's answer (none: the request failed); `done` says whether values were found.
    void takeServerAnswer(const std::optional<Json>& answer, std::function<void(bool found)> done);
    void apply(DeviceHealth values, double at);

    // Follows a session's health answers: the owner calls `viewerChanged` with each change of the viewer.
    void watch(const std::shared_ptr<ViewerController>& viewer);
    void viewerChanged(const std::string& property);
    void takeSessionHealth(DeviceHealth values, const std::shared_ptr<ViewerController>& viewer);
    // Asks the session's computer for its values.
    void ask(const std::shared_ptr<ViewerController>& viewer);
    void showConnecting();
    void fail(const std::string& message);
    // The session's phase as progress: waiting, connecting, asking once connected, the end as the problem.
    // `bringForward` runs when the session ended while waiting for a password.
    void sessionChanged(const std::shared_ptr<ViewerController>& viewer, const std::function<void()>& bringForward = {});
    std::optional<std::string> ageText(double now) const;
    bool asking() const { return !asked_.expired(); }
    // The owner's window closed: no more ticks, no more session answers.
    void stop();

private:
    HealthCheck(std::string remoteID, std::string label, bool isWindows, bool checksVersion, std::optional<HostApp> app);
    void publish() {
        if (onChange) onChange();
    }
    void setProgress(const std::string& text);

    std::weak_ptr<ViewerController> asked_, watched_;
    std::optional<Json> watchedHealth_;
    dispatch::RepeatingTimer ticker_;
};

}  // namespace kn
