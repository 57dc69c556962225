#include "app/mainwindow/recordings_retention.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace kn {

namespace fs = std::filesystem;

std::optional<std::int64_t> effectiveKeepDays(std::int64_t localDays, std::optional<std::int64_t> teamDays) {
    if (teamDays && *teamDays <= 0) teamDays.reset();
    if (localDays <= 0) return teamDays;
    if (!teamDays) return localDays;
    return std::min(localDays, *teamDays);
}

bool isOldRecording(const std::string& name, const std::optional<paths::FileDates>& dates, SystemTime now,
                    SystemTime cutoff) {
    if (!name.starts_with("Kestrelon ")) return false;
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension != ".mp4") return false;
    if (!dates || !dates->regular) return false;
    const auto date = dates->created ? dates->created : dates->modified;
    if (!date) return false;
    // Written to within the last hour: a recording may still be going on.
    if (dates->modified && now - *dates->modified < std::chrono::hours(1)) return false;
    return *date < cutoff;
}

TrashedRecordings trashOldRecordings(const fs::path& folder, std::int64_t days, SystemTime now,
                                     const std::function<bool(const fs::path&)>& trash) {
    const SystemTime cutoff = now - std::chrono::seconds(days * 86400);
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(".")) continue;
        if (isOldRecording(name, paths::fileDates(it->path()), now, cutoff)) candidates.push_back(it->path());
    }
    TrashedRecordings result;
    result.candidates = static_cast<int>(candidates.size());
    for (const auto& file : candidates)
        if (trash && trash(file)) ++result.moved;
    if (result.candidates > 0)
        log::write("recordings", fmt::format("{} of {} older than {} days moved to the Trash", result.moved,
                                             result.candidates, days));
    return result;
}

namespace {

struct Runs {
    dispatch::RepeatingTimer timer;
    dispatch::WorkItem first;
    std::shared_ptr<dispatch::Queue> files;
};
Runs* runs = nullptr;

}  // namespace

void RecordingCleanup::start(Services services) {
    if (runs) return;
    runs = new Runs;
    auto shared = std::make_shared<Services>(std::move(services));
    runs->timer = dispatch::RepeatingTimer(dispatch::mainQueue(), kInterval, [shared] { runOnce(*shared); });
    runs->first = dispatch::mainQueue().asyncAfter(kFirstRun, [shared] { runOnce(*shared); });
}

void RecordingCleanup::runOnce(const Services& services) {
    if (!services.folder || !services.keepDays) return;
    const fs::path folder = services.folder();
    const auto days = services.keepDays();
    if (!days) return;
    if (!runs) runs = new Runs;
    if (!runs->files) runs->files = dispatch::makeSerialQueue("kestrelon.recordings");
    runs->files->async([folder, days = *days, trash = services.trash] {
        trashOldRecordings(folder, days, std::chrono::system_clock::now(), trash);
    });
}

void RecordingCleanup::stopForTests() {
    if (!runs) return;
    runs->first.cancel();
    delete runs;
    runs = nullptr;
}

}  // namespace kn
