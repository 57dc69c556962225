#pragma once
// The monitor part: the picker's segments, the panel's rows and the to-scale map of the remote
// monitors, read from the host's monitor descriptions. Every value from the host is read with its
// default when missing, of another type, not finite or beyond a billion.

#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

struct MonitorDescription {
    std::string id;
    std::string name = "Monitor";
    bool primary = false;
    long long width = 0, height = 0;
    double x = 0, y = 0, w = 1, h = 1;

    static MonitorDescription read(const Json& value);
};
std::vector<MonitorDescription> readMonitors(const Json& displays);

struct MonitorSegment {
    std::string title;  // "1", "2", ... ; the last is the combined view
    std::string value;  // the monitor's id; "0" for all
    bool selected = false;
};
std::vector<MonitorSegment> monitorSegments(const std::vector<MonitorDescription>& monitors, const std::string& current);

struct MonitorRow {
    std::string symbol;  // "checkmark" or "display"
    std::string title;   // "1  Built-in"
    bool main = false;
    std::string size;  // "2560×1440"
    std::string id;
};
std::vector<MonitorRow> monitorRows(const std::vector<MonitorDescription>& monitors, const std::string& current);

struct MonitorTile {
    std::string id;
    int number = 0;
    double centerX = 0, centerY = 0, width = 0, height = 0;
    bool highlighted = false;
};
// The tiles in a space of the given size. A bounding box without width or height scales as no
// monitors do (1), so the tiles stay finite.
std::vector<MonitorTile> monitorMap(const std::vector<MonitorDescription>& monitors, const std::string& current,
                                    double width, double height);

}  // namespace kn
