#include "viewer/toolbar/security_badge.h"

namespace kn {

SecurityBadge SecurityBadge::make(const PeerVerification& verification, const std::optional<std::string>& code) {
    SecurityBadge b;
    using C = PeerVerification::Case;
    switch (verification.kind()) {
    case C::verified: b.symbol = "lock.fill"; break;
    case C::checking: b.symbol = "lock"; break;
    case C::unverified:
    case C::firstContact: b.symbol = "lock.trianglebadge.exclamationmark"; break;
    }
    // Only a host that failed its proof is marked; a first contact is not a warning.
    b.tint = verification.kind() == C::unverified ? Tint::orange : Tint::secondary;
    b.tooltip = PeerVerification::label(verification);
    b.popoverTitle = b.tooltip;
    b.popoverSymbol = verification.kind() == C::verified ? "checkmark.shield" : "shield";
    b.code = code;
    return b;
}

}  // namespace kn
