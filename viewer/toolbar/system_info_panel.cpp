#include "viewer/toolbar/system_info_panel.h"

#include <algorithm>

namespace kn {

std::vector<std::string> SystemInfoPanel::tabs() const {
    std::vector<std::string> out;
    if (!sections) return out;
    for (const auto& s : *sections)
        if (std::find(out.begin(), out.end(), s.tab) == out.end()) out.push_back(s.tab);
    return out;
}

std::string SystemInfoPanel::currentTab() const {
    const auto all = tabs();
    if (std::find(all.begin(), all.end(), tab) != all.end()) return tab;
    return all.empty() ? std::string() : all.front();
}

std::vector<const RemoteInfoSection*> SystemInfoPanel::shownSections() const {
    std::vector<const RemoteInfoSection*> out;
    if (!sections) return out;
    const auto current = currentTab();
    for (const auto& s : *sections)
        if (s.tab == current) out.push_back(&s);
    return out;
}

bool SystemInfoPanel::showsWarnings() const {
    if (!sections || partial) return false;
    const auto all = tabs();
    return tab == "Overview" || std::find(all.begin(), all.end(), tab) == all.end();
}

std::string SystemInfoPanel::copyText() const {
    std::vector<std::string> lines;
    if (!warnings.empty()) {
        lines.push_back("Warnings");
        for (const auto& w : warnings) lines.push_back("\t" + w.text);
    }
    if (sections)
        for (const auto& s : *sections) {
            lines.push_back(s.tab + " – " + s.title);
            for (const auto& [label, value] : s.rows) lines.push_back("\t" + label + "\t" + value);
        }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

SystemInfoPanel::WarningLook SystemInfoPanel::warningSymbol(const std::string& level) {
    if (level == "critical") return {"exclamationmark.octagon.fill", "red"};
    if (level == "warning") return {"exclamationmark.triangle.fill", "orange"};
    return {"info.circle.fill", "blue"};
}

}  // namespace kn
