#include "host/dispatch/dropped_files.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "platform/log/log.h"

namespace kn {

namespace fs = std::filesystem;

std::optional<display::Point> DroppedFiles::pointOn(std::uint32_t display, double x, double y) const {
    // A position that is no number would place the drop nowhere sensible.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        log::write("host", "a drop position that is not a number refused");
        return std::nullopt;
    }
    if (!parts_.pictureArea) return std::nullopt;
    auto area = parts_.pictureArea(display);
    if (area.null) return std::nullopt;
    return display::Point{area.minX() + area.width * x, area.minY() + area.height * y};
}

std::optional<fs::path> DroppedFiles::dropFolder(const ControlledSession& session, double x, double y) const {
    return parts_.dropTarget ? parts_.dropTarget(session, x, y) : std::nullopt;
}

fs::path DroppedFiles::freeName(const fs::path& folder, const std::string& name) {
    const fs::path plain(name);
    const std::string stem = plain.stem().string(), extension = plain.extension().string();
    std::error_code ec;
    fs::path candidate = folder / name;
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)) && n < 100000; ++n)
        candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    return candidate;
}

Result<fs::path> DroppedFiles::passDroppedFile(const fs::path& file, double x, double y) {
    const std::string name = file.filename().string();
    if (auto point = pointOn(parts_.capturedDisplay ? parts_.capturedDisplay() : 0, x, y);
        point && parts_.windowAt && parts_.sessionWindowTakes) {
        auto window = parts_.windowAt(*point);
        if (window && window->pid == parts_.ownPID && parts_.sessionWindowTakes(window->window, file, *point)) {
            log::write("host", fmt::format("dropped {} passed on to session window {}", name, window->window));
            return fs::path();
        }
    }
    const fs::path folder = parts_.downloadsFolder ? parts_.downloadsFolder() : file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path target = freeName(folder, name);
    fs::rename(file, target, ec);
    if (ec) {
        // Another file system: copy, then remove the received one.
        std::error_code copyError;
        fs::copy_file(file, target, fs::copy_options::none, copyError);
        if (copyError) return failure("the dropped file could not be moved: " + copyError.message());
        fs::remove(file, ec);
    }
    log::write("host", fmt::format("dropped {} \u2013 no session window there any more, into Downloads", name));
    return target;
}

void DroppedFiles::relayFetched(const std::optional<fs::path>& file, const std::string& name,
                                const std::function<void(std::optional<fs::path>)>& done) {
    log::write("host", fmt::format("dragged {} fetched from the session below: {}", fs::path(name).filename().string(),
                                   file ? "ok" : "failed"));
    if (done) done(file);
}

void DroppedFiles::enqueuePrintJob(const fs::path& pdf, const std::string& title,
                                   const std::shared_ptr<ControlledSession>& session) {
    const std::string from = session->technician.displayName();
    std::weak_ptr<ControlledSession> weak = session;
    auto answer = [this, weak, title, from](bool printed, std::optional<std::string> printer) {
        printJobAnswered(printed, printer, weak, title, from);
    };
    if (!parts_.printer) return answer(false, std::nullopt);
    parts_.printer->enqueue({pdf, title, from, session->remoteID, std::move(answer)});
}

void DroppedFiles::printJobAnswered(bool printed, const std::optional<std::string>& printer,
                                    const std::weak_ptr<ControlledSession>& weak, const std::string& title,
                                    const std::string& from) {
    auto session = weak.lock();
    if (!session) return;
    session->sendControl(Json{{"t", "print-result"}, {"title", title}, {"printed", printed}, {"printer", printer.value_or("")}});
    if (printed && parts_.noteOnce) parts_.noteOnce(*session, from + " printed \u201C" + title + "\u201D here");
}

}  // namespace kn
