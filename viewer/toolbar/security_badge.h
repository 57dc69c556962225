#pragma once
// The toolbar's lock: its symbol and colour by the remote computer's identity state, its tooltip and
// the popover's lines; and the privacy notice's texts.

#include <optional>
#include <string>
#include <vector>

#include "connect/peer_verification.h"

namespace kn {

struct SecurityBadge {
    enum class Tint { secondary, orange };
    std::string symbol;  // "lock.fill", "lock" or "lock.trianglebadge.exclamationmark"
    Tint tint = Tint::secondary;
    std::string tooltip;
    // The popover: its title and symbol, then the sentences; the code block only with a code.
    std::string popoverTitle;
    std::string popoverSymbol;
    std::optional<std::string> code;

    static SecurityBadge make(const PeerVerification& verification, const std::optional<std::string>& code);
};

inline constexpr const char* kEncryptionSentence =
    "End-to-end encrypted (DTLS-SRTP, AES-GCM). The server and relay only forward encrypted data.";
inline constexpr const char* kCodeSentence =
    "The other side sees the same code in its Kestrelon window. If both match, no one is in between.";

// The card over a hidden remote screen: shown only while connected and the remote user hid the screen.
struct PrivacyNoticeText {
    static constexpr const char* title = "Screen hidden";
    static constexpr const char* lines =
        "The remote user is entering private information.\nMouse and keyboard are paused until they show the screen again.";
};

}  // namespace kn
