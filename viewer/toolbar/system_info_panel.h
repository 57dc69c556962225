#pragma once
// The remote computer's details panel as rules: its tabs, the sections of the chosen tab, the warnings
// box and the plain text that "Copy All" copies.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "viewer/remote_state.h"

namespace kn {

struct SystemInfoPanel {
    std::optional<std::vector<RemoteInfoSection>> sections;
    std::vector<SystemWarning> warnings;
    bool partial = false;
    std::string tab = "Overview";

    // The distinct tabs in the order each first occurs.
    std::vector<std::string> tabs() const;
    // The tab shown: the chosen one while it exists, else the first (empty without any).
    std::string currentTab() const;
    std::vector<const RemoteInfoSection*> shownSections() const;
    // The warnings box: on the overview, once the host finished.
    bool showsWarnings() const;
    bool canCopy() const { return sections.has_value(); }
    std::string copyText() const;

    struct WarningLook {
        std::string symbol;
        std::string color;  // "red", "orange", "blue"
    };
    static WarningLook warningSymbol(const std::string& level);
};

}  // namespace kn
