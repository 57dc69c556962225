#include "host/controller/resume_tokens.h"

#include <algorithm>
#include <cctype>

#include "host/controller/technician_identity.h"

namespace kn::ResumeTokens {

std::optional<std::string> monitorParent(std::string_view resume) {
    if (!resume.ends_with(kMonitorSuffix)) return std::nullopt;
    return std::string(resume.substr(0, resume.size() - kMonitorSuffix.size()));
}

std::string JoinLink::guestDigits() const { return parts.size() > 4 ? digitsOnly(parts[4]) : ""; }

std::optional<JoinLink> parseJoinLink(std::string_view resume) {
    if (!resume.starts_with("join:")) return std::nullopt;
    JoinLink link;
    std::size_t start = 0;
    while (link.parts.size() < 64) {
        auto at = resume.find(':', start);
        link.parts.emplace_back(resume.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return link;
}

std::optional<std::string> callBackReference(std::string_view resume) {
    if (!resume.starts_with("back:")) return std::nullopt;
    auto ref = resume.substr(5);
    if (ref.size() != 16 || !std::all_of(ref.begin(), ref.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    return std::string(ref);
}

}  // namespace kn::ResumeTokens
