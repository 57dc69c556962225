#pragma once
// The Session pane's reach into running sessions, the picture cache and the team's policy. Kept apart
// from the rest of the wiring because the picture cache's headers and the host session's cannot meet in
// one file.

#include "app/ui/session_settings_view.h"

namespace kn {
ui::SessionPaneServices sessionPaneServices();
}
