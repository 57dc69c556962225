#pragma once
// The "Session" pane: how sessions with this computer behave. Every control writes its session setting
// at once; only the data limits, the picture cache's size and the recordings' retention act at once.

#include <QWidget>
#include <functional>
#include <optional>

#include "app/settings/session_pane.h"
#include "platform/defaults/user_defaults.h"

class QComboBox;

namespace kn::ui {

struct SessionPaneServices {
    // Tells running sessions that a data limit changed.
    std::function<void()> dataLimitChanged;
    // The picture cache: its bytes on disk, the size setting applied, emptying. Empty: the "In use" row
    // is left out.
    std::function<void(std::function<void(std::int64_t)>)> cacheUsage;
    std::function<void()> applyCacheSize;
    std::function<void(std::function<void()>)> emptyCache;
    // The team's recording policy, read when the pane is made.
    std::function<std::optional<SessionPane::TeamRecording>()> teamRecording;
    std::function<void()> pruneRecordings;
};

class SessionSettingsView : public QWidget {
public:
    SessionSettingsView(UserDefaults& defaults, SessionPaneServices services, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void measure();
    UserDefaults& defaults_;
    SessionPaneServices services_;
    std::function<void(std::int64_t)> showUsage_;
    UserDefaults::Observation relaysSeen_;
};

}  // namespace kn::ui
