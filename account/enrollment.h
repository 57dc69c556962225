#pragma once
// Enrolment: puts this computer, as a controlled computer, into the address book of a technician's
// team, named by an enrolment key ("KNE-" and five groups of five) or by a brand that asks for it; and
// leaves it again. No account is needed: the computer proves itself with its host ID and token.
//
// The enrolment key is a team secret: it is kept in the keychain item "enroll-key", not in the
// settings. A key that an organisation forces through a managed "enrollKey" setting wins; a key left
// under "enrollKey" in the user's own settings by an earlier version is moved to the keychain once.
//
// Threads: main thread; completions run on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/http_client.h"
#include "platform/notify/notification_center.h"

namespace kn {

inline constexpr const char* kEnrollKeyItem = "enroll-key";
inline constexpr std::string_view kEnrollAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
// After an answer that is neither a success nor a refusal.
inline constexpr std::chrono::seconds kEnrollRetryDelay{900};

class Enrollment {
public:
    // (team, error): team on success or when already enrolled; error on failure; neither: nothing to do.
    using Completion = std::move_only_function<void(std::optional<std::string> team, std::optional<std::string> error)>;

    static Enrollment& shared();
    Enrollment();
    ~Enrollment();

    // Published: the team whose address book holds this computer, and its technician.
    const std::optional<std::string>& team() const { return team_; }
    const std::optional<std::string>& technician() const { return technician_; }
    bool running() const { return running_; }
    [[nodiscard]] std::shared_ptr<void> observe(std::function<void()> changed);

    // Enrols with the given key, else with the stored or forced key, else with the brand.
    void enroll(std::optional<std::string> key = std::nullopt, Completion completion = {});
    // Observes registrations and calls enroll() once now. The branding calls brandChanged() when its
    // information changes.
    void watchBrand();
    void brandChanged();
    bool canLeave() const;
    void leave(std::move_only_function<void(std::optional<std::string> error)> completion);

    // Sends an enrolment request and answers on the main queue. Empty: the account HTTP client. Tests
    // put a fake here; a rider may carry the requests later.
    std::function<void(net::HttpRequest, std::move_only_function<void(Result<net::HttpResponse>)>)> transport;

    // The canonical key, or none.
    static std::optional<std::string> normalizedKey(std::string_view text);
    // The "info" object of the enrol request.
    static Json deviceInfo();
    // The stored key: the forced "enrollKey" setting, else the keychain item (after moving an old
    // "enrollKey" setting there).
    static std::optional<std::string> storedKey();

private:
    void send(net::HttpRequest request, std::move_only_function<void(Result<net::HttpResponse>)> completion);
    void handleAnswer(int status, Json object, std::optional<std::string> transportError, std::string marker);
    void finish(std::optional<std::string> team, std::optional<std::string> error);
    void changed();

    std::optional<std::string> team_;
    std::optional<std::string> technician_;
    bool running_ = false;
    std::vector<Completion> waiting_;
    dispatch::WorkItem retry_;
    NotificationCenter::Observation registrations_;
    std::vector<std::pair<int, std::function<void()>>> observers_;
    int nextObserver_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace kn
