#pragma once
// Technicians the person at this computer allowed in without asking (supporters). Kept in memory here.

#include <optional>
#include <string>
#include <vector>

#include "host/permissions/permission_profile.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

struct Supporter {
    enum class Access { once, unattended };
    std::string id;  // the technician's account id
    std::string name, company, email, phone;
    std::optional<std::string> portrait;
    Access access = Access::once;
    dispatch::WallTime added{};
    std::optional<dispatch::WallTime> onceUntil, until;
    std::optional<std::string> verifiedDomain;
    std::optional<SessionPermissions> permissions;

    // True without a verified domain; else only for an identity verified with that same domain.
    bool admits(bool identityVerified, const std::optional<std::string>& identityDomain) const;
};

class SupporterStore {
public:
    const std::vector<Supporter>& supporters() const { return supporters_; }
    std::optional<Supporter> find(const std::string& id) const;
    // Removes every supporter with the same id and puts the new one first.
    void add(Supporter supporter);

private:
    std::vector<Supporter> supporters_;
};

}  // namespace kn
