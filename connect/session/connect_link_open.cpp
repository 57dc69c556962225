#include "connect/session/connect_link_open.h"

#include <algorithm>

#include <fmt/format.h>

#include "connect/session/connect_request.h"
#include "connect/signaling_client.h"
#include "platform/log/log.h"

namespace kn::ConnectLink {

std::vector<std::string> confirmationLines(const std::vector<Computer>& computers) {
    std::vector<std::string> lines;
    lines.reserve(computers.size());
    for (const auto& c : computers)
        lines.push_back(c.entry ? "• " + c.entry->name + " (" + groupedID(c.id) + ")" : "• " + groupedID(c.id));
    return lines;
}

std::string confirmMessage(std::size_t computers) {
    if (computers == 1) return "Open a session from a link?";
    return fmt::format("Open {} sessions from a link?", computers);
}

std::string confirmInformation(const Link& link, const std::vector<Computer>& computers) {
    std::string lines;
    bool asks = false;
    for (const auto& line : confirmationLines(computers)) lines += (lines.empty() ? "" : "\n") + line;
    for (const auto& c : computers)
        if (!c.entry || !c.savedPassword) asks = true;
    std::string text = lines + "\n\n" + describe(link);
    if (asks) text += "\n\nComputers without a saved password ask their user first.";
    if (link.truncated)
        text += fmt::format("\n\nThe link names more than {} computers: only the first {} open.", kMaxIDs, kMaxIDs);
    return text;
}

void Opener::open(const std::string& url) {
    if (isCallInvite(url, services_.webBase)) {
        if (services_.joinCallInvite) services_.joinCallInvite(url);
        return;
    }
    auto link = parse(url, services_.webBase);
    if (!link) return;
    std::optional<std::string> profileID;
    if (link->profile && services_.hasProfile && services_.hasProfile(*link->profile)) profileID = link->profile;

    std::vector<AddressBookEntry> entries = services_.entries ? services_.entries() : std::vector<AddressBookEntry>{};
    std::vector<Computer> computers;
    for (const auto& id : link->ids) {
        std::vector<Computer> candidates;
        for (const auto& e : entries)
            if (e.remoteID == id)
                candidates.push_back({id, e, services_.entryPassword && services_.entryPassword(e).has_value()});
        // Saved password first, then the technician's own entries; otherwise address-book order.
        std::stable_sort(candidates.begin(), candidates.end(), [&](const Computer& a, const Computer& b) {
            if (a.savedPassword != b.savedPassword) return a.savedPassword;
            bool ao = services_.ownedByOther && services_.ownedByOther(*a.entry);
            bool bo = services_.ownedByOther && services_.ownedByOther(*b.entry);
            return !ao && bo;
        });
        computers.push_back(candidates.empty() ? Computer{id, std::nullopt, false} : candidates.front());
    }
    log::write("link", fmt::format("{} computer(s), {}{}", computers.size(), kindText(link->kind),
                                   link->monitor ? ", monitor " + *link->monitor : std::string()));

    if (computers.size() == 1 && !link->truncated && link->kind == Kind::screen) {
        auto now = dispatch::now();
        std::erase_if(directOpens_, [&](dispatch::TimePoint t) { return now - t > std::chrono::seconds(30); });
        const auto& c = computers.front();
        if (c.entry && directOpens_.size() <= 2) {
            directOpens_.push_back(now);
            openOne(*link, c, profileID);
            if (services_.activate) services_.activate();
            return;
        }
        if (!c.entry && !link->monitor) {
            ConnectSection::shared().setOpened(true);
            ConnectRequest::shared().setPending(ConnectRequest::Request{c.id, profileID});
            if (services_.showMain) services_.showMain();
            return;
        }
    }
    if (!services_.confirm) return;
    services_.confirm(confirmMessage(computers.size()), confirmInformation(*link, computers),
                      [this, link = *link, computers, profileID] {
                          for (const auto& c : computers) openOne(link, c, profileID);
                          if (services_.activate) services_.activate();
                      });
}

void Opener::openOne(const Link& link, const Computer& computer, const std::optional<std::string>& profileID) {
    std::optional<std::string> chosen = profileID;
    if (!chosen && computer.entry) chosen = computer.entry->profileID;
    TechnicianProfile profile = services_.profile ? services_.profile(chosen) : TechnicianProfile{};
    std::optional<AccessKey> password;
    if (computer.entry && services_.entryPassword) password = services_.entryPassword(*computer.entry);
    if (link.kind == Kind::manage) {
        if (services_.openManage) services_.openManage(computer, password, profile);
        return;
    }
    if (!services_.manager) return;
    ConnectRequestArgs r;
    r.id = computer.id;
    r.profile = profile;
    r.mode = link.kind == Kind::files      ? ViewerController::Mode::files
             : link.kind == Kind::terminal ? ViewerController::Mode::terminal
                                           : ViewerController::Mode::screen;
    r.accessKey = password;
    std::optional<std::string> monitor =
        link.kind == Kind::screen || link.kind == Kind::browser ? link.monitor : std::nullopt;
    std::optional<std::string> address =
        link.kind == Kind::browser ? std::optional<std::string>(link.address.value_or("")) : std::nullopt;
    r.onViewer = [open = services_.openFromLink, monitor, address](const std::shared_ptr<ViewerController>& viewer) {
        if (open) open(viewer, monitor, address);
    };
    services_.manager->connect(std::move(r));
}

}  // namespace kn::ConnectLink
