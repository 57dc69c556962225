#include "host/dispatch/system_answers.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr std::int64_t kDay = 86400;

// Digits of the integer part in groups of three.
std::string grouped(const std::string& digits) {
    const std::size_t end = std::min(digits.find('.'), digits.size());
    std::string out;
    out.reserve(digits.size() + end / 3);
    for (std::size_t i = 0; i < end; ++i) {
        if (i > 0 && (end - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    out.append(digits, end, std::string::npos);
    return out;
}

std::string relativeText(std::int64_t seconds) {
    auto unit = [](std::int64_t n, const char* one) {
        return fmt::format("{} {}{} ago", n, one, n == 1 ? "" : "s");
    };
    if (seconds < 60) return "just now";
    if (seconds < 3600) return unit(seconds / 60, "minute");
    if (seconds < kDay) return unit(seconds / 3600, "hour");
    return unit(seconds / kDay, "day");
}

std::string dateTime(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::to_string(when);
    char text[64] = {};
    std::strftime(text, sizeof text, "%e %b %Y, %H:%M", &local);
    std::string out = text;
    if (!out.empty() && out.front() == ' ') out.erase(0, 1);
    return out;
}

std::string pressureWord(int level) {
    if (level >= 4) return "critical";
    if (level == 2) return "elevated";
    return "normal";
}

std::string userLine(const system::SystemInfo& info) {
    auto account = info.processUserName();
    auto full = info.fullName(account);
    return full.empty() || full == account ? account : full + " (" + account + ")";
}

std::string computerLine(const system::SystemInfo& info) {
    auto model = info.hardwareModel();
    if (model.empty()) model = "Computer";
    return model + " \u00B7 " + info.cpuBrand();
}

std::string systemLine(const system::SystemInfo& info) {
    auto name = info.osPrettyName();
    if (name.empty()) name = "Linux";
    auto kernel = info.kernelRelease();
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

// The overview both answers share, so the full one replaces the quick one without a change of layout.
SystemDetailGroup overview(const system::SystemInfo& info, std::int64_t now) {
    SystemDetailGroup g{"Overview", "Summary", {}};
    g.rows.emplace_back("Computer", computerLine(info));
    g.rows.emplace_back("System", systemLine(info));
    g.rows.emplace_back("User", userLine(info));
    if (auto boot = info.bootTime())
        g.rows.emplace_back("Last restart", relativeText(std::max<std::int64_t>(0, now - *boot)) + " (" + dateTime(*boot) + ")");
    else
        g.rows.emplace_back("Last restart", "?");
    if (auto disk = info.rootDiskSpace())
        g.rows.emplace_back("Startup disk", detailBytes(disk->free) + " free of " + detailBytes(disk->total));
    auto total = info.memoryBytes().value_or(0), available = info.memoryAvailableBytes().value_or(0);
    g.rows.emplace_back("Memory", detailBytes(total > available ? total - available : 0, true) + " of " +
                                      detailBytes(total, true) + " used \u00B7 pressure " +
                                      pressureWord(info.memoryPressure()));
    if (auto battery = info.batteryPercent()) g.rows.emplace_back("Battery", fmt::format("{:.0f} %", *battery));
    if (auto addresses = info.ipAddresses(); !addresses.empty()) g.rows.emplace_back("Network", addresses.front());
    return g;
}

std::string spacedID(const std::string& id) {
    std::string out;
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (i && i % 3 == 0 && id.size() == 9) out += ' ';
        out += id[i];
    }
    return out;
}

}  // namespace

std::string detailBytes(std::uint64_t count, bool binary) {
    const double step = binary ? 1024.0 : 1000.0;
    if (static_cast<double>(count) < step) return grouped(std::to_string(count)) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(count) / step;
    int unit = 0;
    while (value >= step && unit < 4) value /= step, ++unit;
    int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    std::string text = fmt::format("{:.{}f}", value, digits);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return grouped(text) + " " + units[unit];
}

Json systemInfoMessage(const SystemDetails& details, bool partial) {
    Json sections = Json::array();
    for (const auto& g : details.groups) {
        Json rows = Json::array();
        for (const auto& [label, value] : g.rows) rows.push_back(Json::array({label, value}));
        sections.push_back({{"title", g.title}, {"tab", g.tab}, {"rows", std::move(rows)}});
    }
    Json warnings = Json::array();
    for (const auto& w : details.warnings) warnings.push_back({{"level", w.level}, {"text", w.text}});
    Json message = {{"t", "sysinfo"}, {"sections", std::move(sections)}, {"warnings", std::move(warnings)}};
    if (partial) message["partial"] = true;
    return message;
}

SystemDetails quickSystemDetails(const system::SystemInfo& info, const std::optional<std::string>&) {
    // Only English words are kept here, so the language changes nothing.
    return {{overview(info, static_cast<std::int64_t>(std::time(nullptr)))}, {}};
}

SystemDetails fullSystemDetails(const system::SystemInfo& info, const SystemFacts& facts, std::int64_t now) {
    SystemDetails d;
    d.groups.push_back(overview(info, now));

    // Warnings, worst first within each kind.
    if (auto disk = info.rootDiskSpace()) {
        double share = static_cast<double>(disk->free) / static_cast<double>(std::max<std::uint64_t>(disk->total, 1));
        if (share < 0.05 || disk->free < 5000000000ull)
            d.warnings.push_back({"critical", "Startup disk almost full: only " + detailBytes(disk->free) + " free"});
        else if (share < 0.12 || disk->free < 15000000000ull)
            d.warnings.push_back({"warning", "Startup disk getting full: " + detailBytes(disk->free) + " free"});
    }
    int pressure = info.memoryPressure();
    if (pressure >= 4) d.warnings.push_back({"critical", "Memory pressure critical \u2013 the computer is short of RAM"});
    else if (pressure == 2) d.warnings.push_back({"warning", "Memory pressure elevated"});
    if (auto boot = info.bootTime(); boot && now - *boot >= 30 * kDay)
        d.warnings.push_back({"info", fmt::format("Not restarted for {} days", (now - *boot) / kDay)});

    auto version = info.osVersion();
    d.groups.push_back({"System", "Operating system",
                        {{"Name", info.osPrettyName().empty() ? "Linux" : info.osPrettyName()},
                         {"Version", version.empty() ? "?" : version},
                         {"Kernel", info.kernelRelease().empty() ? "?" : info.kernelRelease()}}});
    d.groups.push_back({"System", "User", {{"Account", userLine(info)}, {"Computer name", info.computerName()}}});
    d.groups.push_back({"System", "Kestrelon",
                        {{"ID", facts.computerID.empty() ? "?" : spacedID(facts.computerID)},
                         {"Unattended access", facts.unattended ? "On" : "Off"}}});

    SystemDetailGroup machine{"Hardware", "Computer", {}};
    machine.rows.emplace_back("Model", info.hardwareModel().empty() ? "?" : info.hardwareModel());
    machine.rows.emplace_back("Processor", info.cpuBrand().empty() ? "?" : info.cpuBrand());
    machine.rows.emplace_back("Cores", std::to_string(info.coreCount()));
    if (auto memory = info.memoryBytes()) machine.rows.emplace_back("Memory", detailBytes(*memory, true));
    if (auto serial = info.serialNumber(); !serial.empty()) machine.rows.emplace_back("Serial number", serial);
    d.groups.push_back(std::move(machine));
    if (auto battery = info.batteryPercent())
        d.groups.push_back({"Hardware", "Battery", {{"Charge", fmt::format("{:.0f} %", *battery)}}});
    for (const auto& display : facts.displays)
        d.groups.push_back({"Hardware", display.name.empty() ? "Display" : display.name,
                            {{"Resolution", fmt::format("{} \u00D7 {}", display.width, display.height)},
                             {"ID", std::to_string(display.id)}}});

    if (auto disk = info.rootDiskSpace())
        d.groups.push_back({"Storage", "Startup disk",
                            {{"Free", detailBytes(disk->free)}, {"Capacity", detailBytes(disk->total)}}});
    auto addresses = info.ipAddresses();
    std::string joined;
    for (const auto& a : addresses) joined += (joined.empty() ? "" : ", ") + a;
    d.groups.push_back({"Network", "Connection", {{"Addresses", joined.empty() ? "none" : joined}}});
    return d;
}

hostside::DeviceHealth hostside::DeviceHealth::current(const system::SystemInfo& info) {
    hostside::DeviceHealth h;
    if (auto disk = info.rootDiskSpace()) {
        h.diskFree = static_cast<std::int64_t>(disk->free);
        h.diskTotal = static_cast<std::int64_t>(disk->total);
    }
    h.pressure = info.memoryPressure();
    h.boot = info.bootTime();
    // No backup service is known here: backupOn and lastBackup stay unknown.
    return h;
}

Json hostside::DeviceHealth::message() const {
    Json m = {{"t", "health"}};
    if (diskFree) m["diskFree"] = *diskFree;
    if (diskTotal) m["diskTotal"] = *diskTotal;
    if (pressure) m["pressure"] = *pressure;
    if (boot) m["boot"] = *boot;
    if (backupOn) m["backupOn"] = *backupOn;
    if (lastBackup) m["lastBackup"] = *lastBackup;
    return m;
}

SystemAnswers::SystemAnswers(Parts parts) : parts_(std::move(parts)) {
    if (!parts_.background) parts_.background = dispatch::makeSerialQueue("kestrelon.host.details");
    if (!parts_.quickDetails)
        parts_.quickDetails = [](const std::optional<std::string>& lang) { return quickSystemDetails(system::SystemInfo(), lang); };
    if (!parts_.fullDetails)
        parts_.fullDetails = [](const SystemFacts& facts) {
            return fullSystemDetails(system::SystemInfo(), facts, static_cast<std::int64_t>(std::time(nullptr)));
        };
}

void SystemAnswers::answerSystemInfo(const Json& message, const std::shared_ptr<ControlledSession>& session) {
    SystemFacts facts;
    if (parts_.computerID) facts.computerID = parts_.computerID();
    if (parts_.unattendedEnabled) facts.unattended = parts_.unattendedEnabled();
    if (parts_.displays) facts.displays = parts_.displays();
    if (auto lang = message.find("lang"); lang != message.end() && lang->is_string()) facts.lang = lang->get<std::string>();
    parts_.background->async([quick = parts_.quickDetails, full = parts_.fullDetails, facts = std::move(facts), session] {
        auto send = [session](SystemDetails details, bool partial) {
            dispatch::mainQueue().async([session, details = std::move(details), partial] {
                session->sendControl(systemInfoMessage(details, partial));
            });
        };
        send(quick(facts.lang), true);
        send(full(facts), false);
    });
}

void SystemAnswers::sendWallpaper(const std::optional<crypto::Bytes>& jpeg, ControlledSession& session) {
    if (!jpeg || jpeg->empty()) {
        log::write("host", "no desktop picture for the technician's address book (neither its file nor its window gave one)");
        return;
    }
    session.sendControl({{"t", "wallpaper"}, {"jpeg", crypto::base64Encode(*jpeg)}});
}

void SystemAnswers::answerWallpaper(const std::shared_ptr<ControlledSession>& session) {
    if (!parts_.desktopPicture) return sendWallpaper(std::nullopt, *session);
    parts_.desktopPicture(parts_.displayID ? parts_.displayID() : 0,
                          [session](std::optional<crypto::Bytes> jpeg) { sendWallpaper(jpeg, *session); });
}

void SystemAnswers::install(ControlDispatcher& dispatcher) {
    dispatcher.on("sysinfo", [this](const ControlCall& c) { answerSystemInfo(*c.message, c.session); });
    dispatcher.on("get-wallpaper", [this](const ControlCall& c) { answerWallpaper(c.session); });
}

}  // namespace kn
