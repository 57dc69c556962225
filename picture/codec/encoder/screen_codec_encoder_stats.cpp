// The statistics log: counters of what the encoder sent and why, one line every 10 seconds (and up to
// two about scrolls) while detailed logging is on; the counting and the reset happen either way.
#include <fmt/format.h>

#include <algorithm>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "platform/log/log.h"

namespace kn {

std::string ScreenCodecEncoder::fractionSummary(const std::string& name, const std::map<std::int64_t, std::int64_t>& tenths) {
    std::int64_t total = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> byCount;
    for (const auto& [tenth, count] : tenths) {
        total += count;
        byCount.emplace_back(tenth, count);
    }
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = fmt::format("{} {} (", name, total);
    for (std::size_t i = 0; i < byCount.size(); ++i)
        text += fmt::format("{}.{}×{}", i ? " " : "", byCount[i].first, byCount[i].second);
    return text + ")";
}

std::vector<std::string> ScreenCodecEncoder::logStatistics(std::int64_t tiles, std::int64_t moves, std::int64_t scrolls,
                                                           double work) {
    const double t = now();
    if (s_.diagOn) {
        s_.diag.tiles += tiles;
        s_.diag.moves += moves;
        s_.diag.scrolls += scrolls;
        s_.diag.bytes += s_.frameBytes;
    }
    auto& l = s_.logged;
    ++l.frames;
    s_.sentSecond.count(t);
    l.bytes += s_.frameBytes;
    l.tiles += tiles;
    l.moves += moves;
    l.scrolls += scrolls;
    l.work += work;
    l.maxWork = std::max(l.maxWork, work);
    std::vector<std::string> lines;
    if (t - l.since < 10) return lines;

    const double seconds = t - l.since;
    std::string tail;
    if (s_.storing) tail += fmt::format(", {} tiles from the viewer's disk ({} missing there)", s_.storedRefs, s_.lostCount);
    if (s_.approxLog.scrolls >= 1)
        tail += fmt::format(", {} scrolls between pixels ({} tiles left as moved)", s_.approxLog.scrolls, s_.approxLog.close);
    if (s_.recallLog.pixels >= 1)
        tail += fmt::format(", {} tiles' worth scrolled back from the viewer's memory ({} tiles reached)",
                            s_.recallLog.pixels / 4096, s_.recallLog.tiles);
    tail += fmt::format("; the screen gave {} pictures ({} passed over), {} in its busiest second, {} frames in ours",
                        s_.screenGave.pictures, s_.screenGave.passedOver, s_.screenGave.second.most, s_.sentSecond.most);
    const auto& m = s_.moveLog;
    lines.push_back(fmt::format(
        "Kestrelon host: codec {:.0f} s: {} frames, {:.0f} kbit/s, {} tiles, {} window drags (moved in the list {}: behind "
        "it {}, too plain {}, not found {}, near {}), {} scrolls, {:.1f} ms a frame (most {:.0f}), {}x{}{}{}, link {:.0f} "
        "kbit/s{}",
        seconds, l.frames, static_cast<double>(l.bytes) * 8 / seconds / 1000, l.tiles, l.moves, m.listed, m.behind, m.plain,
        m.notFound, m.tolerant, l.scrolls, l.work / static_cast<double>(std::max<std::int64_t>(1, l.frames)) * 1000,
        l.maxWork * 1000, s_.width, s_.height, s_.busy ? ", busy" : "", s_.slow ? ", slow link" : "", s_.rate * 8 / 1000,
        tail));
    s_.recallLog = {};
    s_.screenGave = {};
    s_.sentSecond = {};
    const auto& c = s_.movedChanged;
    if (c.total > 0) {
        lines.push_back(fmt::format(
            "Kestrelon host: codec after scrolls: {} tiles changed inside moved parts ({} from the cache; of {} compared {} "
            "slightly – most {}, mean {:.1f} a color)",
            c.total, c.cached, c.compared, c.slight, c.worstSlight,
            c.meanSum / static_cast<double>(std::max<std::int64_t>(c.slight, 1))));
        s_.movedChanged = {};
    }
    if (!s_.fractionLog.empty()) {
        std::vector<std::pair<std::string, std::int64_t>> apps;
        for (const auto& [name, tenths] : s_.fractionLog) {
            std::int64_t total = 0;
            for (const auto& [tenth, count] : tenths) total += count;
            apps.emplace_back(name, total);
        }
        std::stable_sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        std::string list;
        for (std::size_t i = 0; i < apps.size(); ++i)
            list += (i ? ", " : "") + fractionSummary(apps[i].first, s_.fractionLog[apps[i].first]);
        lines.push_back("Kestrelon host: codec scrolls between pixels by app: " + list);
        s_.fractionLog.clear();
    }
    s_.storedRefs = 0;
    s_.lostCount = 0;
    l = {};
    l.since = t;
    s_.approxLog = {};
    s_.moveLog = {};
    // The sentences already carry the system's prefix; the log line goes out as it stands.
    if (detailedLogging.load())
        for (const auto& line : lines) log::line(line);
    return lines;
}

}  // namespace kn
