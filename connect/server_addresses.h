#pragma once
// Where the server is: the server and web-site bases, the API address, the retired-address migration,
// and the connection a technician's side opens ahead of its hello.
//
// The setting "serverURL" counts when something is left after trimming blanks and tabs; it is then both
// the server base and the web-site base (a team's own server serves its pages too). Otherwise the
// application's information keys "KNServerURL" / "KNWebURL" decide, else the built-in bases.

#include <memory>
#include <optional>
#include <string>

#include "app/foundation/shared_helpers.h"
#include "connect/server_session.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

inline constexpr const char* kBuiltInAPIServerBase = "https://api.kestrelon.app";

// The application's information keys ("KNServerURL", "KNWebURL"), set once at start-up by the
// application from its build configuration; none are set by default.
void setApplicationInfo(const std::string& key, std::optional<std::string> value);
std::optional<std::string> applicationInfo(const std::string& key);

// The bases as text; they may end in "/".
std::string serverURL(const UserDefaults& defaults = UserDefaults::standard());
std::string webURL(const UserDefaults& defaults = UserDefaults::standard());

// serverURL() trimmed of blanks and tabs, every trailing "/" removed, then "/api.php"; none when that is
// not a permitted server address (isPermittedServerAddress: https, or http to this computer only).
std::optional<std::string> apiURL(const UserDefaults& defaults = UserDefaults::standard());

// Run once at start-up: a "serverURL" setting that names the product's former server (any case, any
// number of trailing "/") is removed, so that the built-in server is used.
void migrateServerSetting(UserDefaults& defaults = UserDefaults::standard());

// Opens a connection to the server ahead of a likely hello: a new session that sends a HEAD to the API
// folder (answer ignored), kept in the process's warm slot; nothing when the slot holds one younger
// than 4 s or the API address is not valid. Any thread.
void warmUpConnection(const UserDefaults& defaults = UserDefaults::standard());
// Empties the warm slot; gives its session when it was opened less than 4.5 s ago. Any thread.
std::shared_ptr<ServerSession> takeWarmSession();

}  // namespace kn
