#pragma once
// Where the application object meets the views.

namespace kn {
class KestrelonApp;

// Fills the account subsystem's part of the start-up order (the account prompt and the account store,
// which then hears the computer wake) and the account model's services (server and web bases, the
// sentences for errors). Called once, before init().
void wireAccount(KestrelonApp& app);

// Peer-connection configurations learn the local TURN bridge's server from the bridge itself.
void wireTransport();

// Fills the host controller's place in the start-up order: the controller is made once and lives until
// the process ends. Called once, before init().
void wireHost(KestrelonApp& app);

// The settings' step of the start-up order (the session settings' defaults) and the opening of settings
// files handed to the program. Called once, before init().
void wireSettings(KestrelonApp& app);

// Fills the slots that the views serve (windows, settings window, activation policy, tray menu,
// desktop notifications), the settings panes (the account and team panes when init() made an account
// store) and the delegate's view steps. Called once, right after init().
void wireViews(KestrelonApp& app);

// Fills the session tool windows' slots: account requests with the technician's token and the tools'
// own windows. Called by wireViews.
void wireSessionTools();
}  // namespace kn
