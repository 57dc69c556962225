// "find": the home folder searched with find(1), whose records this turns into report lines.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <charconv>
#include <cmath>
#include <optional>

#include "host/tasks/host_tasks.h"

namespace kn::HostTasks {

namespace {

const std::string kSizeLabel = "   kMDItemFSSize = ";
const std::string kDateLabel = "   kMDItemFSContentChangeDate = ";
// Each record as the search writes it: the path, the size, the time of the last change.
const std::string kRecordFormat = "%p" + kSizeLabel + "%s" + kDateLabel + "%TY-%Tm-%Td %TH:%TM:%TS %Tz\\0";


// find's patterns treat these as wildcards; the technician's text is matched as it stands.
std::string escapeGlob(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '*' || c == '?' || c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

struct Found {
    std::string path;
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> changed;
};

std::optional<std::int64_t> readSize(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (!negative && value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    if (negative && value > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
    return negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
}

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "yyyy-MM-dd HH:mm:ss Z" (find writes the seconds with a fraction): seconds since 1970, rounded to
// the nearest whole second, halves away from zero.
std::optional<std::int64_t> readDate(const std::string& text) {
    int year, month, day, hour, minute;
    double second;
    char sign;
    int zone;
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%lf %c%4d%n", &year, &month, &day, &hour, &minute, &second,
                    &sign, &zone, &used) != 8 ||
        static_cast<std::size_t>(used) != text.size())
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second >= 61 ||
        (sign != '+' && sign != '-') || zone % 100 > 59 || text.size() < 5 || text[text.size() - 5] != sign)
        return std::nullopt;
    int offset = (zone / 100 * 3600 + zone % 100 * 60) * (sign == '-' ? -1 : 1);
    double seconds = static_cast<double>(daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) * 86400 +
                     hour * 3600 + minute * 60 + second - offset;
    return static_cast<std::int64_t>(std::round(seconds));
}

std::string displayPath(const std::string& path, const std::string& home) {
    std::string cloud = home + "/Library/Mobile Documents/com~apple~CloudDocs/";
    if (path.starts_with(cloud)) return "iCloud Drive/" + path.substr(cloud.size());
    if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
    return path;
}

}  // namespace

std::vector<std::string> findArguments(const std::string& home, const std::string& text, bool contents) {
    std::string pattern = "*" + escapeGlob(text) + "*";
    // The home's hidden folders hold settings and caches, not the user's files.
    std::vector<std::string> args{home, "-mindepth", "1", "-path", escapeGlob(home) + "/.*", "-prune", "-o"};
    if (contents) {
        args.insert(args.end(), {"(", "-iname", pattern, "-o", "(", "-type", "f", "-exec", "grep", "-qiIF", "-e", text,
                                 "{}", ";", ")", ")"});
    } else {
        args.insert(args.end(), {"-iname", pattern});
    }
    args.insert(args.end(), {"-printf", kRecordFormat});
    return args;
}

void findFiles(const std::string& text, bool contents, const std::string& home,
               std::function<void(std::string text, int code)> completion) {
    std::string wanted = trimmed(text);
    if (wanted.empty()) return completion("Nothing to look for.", 2);
    runTool("find", findArguments(home, wanted, contents), false,
            [home, completion = std::move(completion)](int status, std::string output) {
                completion(reportFoundFiles(output, home), status);
            });
}

std::string reportFoundFiles(const std::string& output, const std::string& home) {
    std::vector<Found> found;
    std::size_t from = 0;
    while (from <= output.size()) {
        std::size_t end = output.find('\0', from);
        if (end == std::string::npos) end = output.size();
        std::string record = output.substr(from, end - from);
        from = end + 1;
        if (record.empty()) continue;
        std::size_t label = record.rfind(kSizeLabel);
        if (label == std::string::npos) continue;
        std::string path = record.substr(0, label);
        if (!path.starts_with("/")) continue;
        if (path.starts_with(home + "/.")) continue;
        std::string rest = record.substr(label + kSizeLabel.size());
        std::size_t dateAt = rest.find(kDateLabel);
        Found file{path, readSize(rest.substr(0, dateAt)), std::nullopt};
        if (dateAt != std::string::npos) file.changed = readDate(rest.substr(dateAt + kDateLabel.size()));
        found.push_back(std::move(file));
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        if (!b.changed) return a.changed.has_value();
        return a.changed && *a.changed > *b.changed;
    });
    std::string text = reportLine(Json{{"type", "files"}, {"count", found.size()}});
    for (std::size_t i = 0; i < found.size() && i < kListedFiles; ++i) {
        Json line{{"type", "file"}, {"path", displayPath(found[i].path, home)}};
        if (found[i].size) line["size"] = *found[i].size;
        if (found[i].changed) line["date"] = *found[i].changed;
        text += "\n" + reportLine(line);
    }
    return text;
}

std::string reportLine(const Json& object) {
    return "::kn " + object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace kn::HostTasks
