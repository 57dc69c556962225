#pragma once
// Where the application object meets the views.

namespace kn {
class KestrelonApp;

// Fills the slots that the views serve (windows, settings window, activation policy, tray menu,
// desktop notifications) and the delegate's view steps. Called once, right after init().
void wireViews(KestrelonApp& app);
}  // namespace kn
