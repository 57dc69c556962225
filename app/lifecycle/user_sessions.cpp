#include "app/lifecycle/user_sessions.h"

#include <condition_variable>
#include <mutex>

#include "platform/base/json.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"
#include "platform/system/system_info.h"
#include "platform/text/text.h"

namespace kn {
namespace {

void say(std::string_view message) { log::write("user sessions", message); }

std::string errnoText(int code) { return " (" + std::to_string(code) + ")"; }

std::string prefix80(const std::string& text) { return text::prefixCharacters(text, 80); }

std::string answerLine(const Json& answer) { return answer.dump() + "\n"; }

}  // namespace

std::string withoutControlCharacters(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) continue;
        // U+0080 to U+009F, the second block of control characters, in UTF-8.
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The pass travels from the main thread to the serving queue through this box. Once the main thread
// has begun making a pass, the server waits for it and answers with it; once the server has given
// up, the main thread makes none, so no pass is ever made that nobody receives.
struct UserSessions::PassBox {
    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false, done = false, abandoned = false;
    std::optional<std::pair<std::string, std::string>> result;
};

UserSessions::Environment UserSessions::Environment::thisComputer() {
    Environment env;
    env.folder = paths::runtimeDir() / "sessions";
    env.accounts = &pam::systemAccounts();
    env.defaults = &UserDefaults::standard();
    env.sessionOnConsole = [] { return system::SystemInfo().sessionOnConsole(); };
    env.everyUserAgentFile = "/etc/xdg/autostart/kestrelon-everyuser.desktop";
    env.uid = localsocket::currentUser();
    return env;
}

UserSessions::UserSessions(Environment environment)
    : env_(std::move(environment)), queue_(dispatch::makeSerialQueue("kestrelon.usersessions")) {
    if (!env_.now) env_.now = [] { return dispatch::now(); };
}

UserSessions::~UserSessions() {
    *alive_ = false;
    checkTimer_.cancel();
    queue_->sync([this] { listener_.reset(); });
}

UserSessions& UserSessions::shared() {
    static UserSessions sessions(Environment::thisComputer());
    return sessions;
}

bool UserSessions::isListening() const { return listening_; }

std::filesystem::path UserSessions::socketPath() const { return env_.folder / (std::to_string(env_.uid) + ".sock"); }

std::string UserSessions::ownName() const {
    auto me = env_.accounts->byUid(env_.uid);
    return me ? me->name : std::to_string(env_.uid);
}

void UserSessions::start() {
    if (listening_) return;
    queue_->async([this] { openListener(); });
}

bool UserSessions::folderUsable(const std::filesystem::path& folder, mode_t mode) {
    auto facts = localsocket::fileFacts(folder);
    if (!facts) {
        // Only root makes the folders: a folder that a user made could be taken away by that user.
        std::error_code error;
        if (env_.uid != 0 || !std::filesystem::create_directories(folder, error)) {
            say("no folder " + folder.string() + errnoText(error ? error.value() : ENOENT));
            return false;
        }
        std::filesystem::permissions(folder, static_cast<std::filesystem::perms>(mode),
                                     std::filesystem::perm_options::replace, error);
        return true;
    }
    if (!facts->isDirectory || (facts->owner != 0 && facts->owner != env_.uid)) {
        say(folder.string() + " belongs to someone else");
        return false;
    }
    return true;
}

void UserSessions::openListener() {
    if (!folderUsable(env_.folder.parent_path(), 0755) || !folderUsable(env_.folder, 01777)) return;
    auto path = socketPath();
    if (auto facts = localsocket::fileFacts(path)) {
        if (facts->owner != env_.uid) {
            say(path.string() + " belongs to someone else");
            return;
        }
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    auto listener = localsocket::Listener::listen(path, 0666, 4, queue_,
                                                  [this](localsocket::Connection c) { serve(std::move(c)); });
    if (!listener) {
        const auto& e = listener.error();
        if (e.message.starts_with("socket")) say("no socket" + errnoText(e.code));
        else if (e.message.starts_with("listen")) say("listen failed" + errnoText(e.code));
        else say("can't listen at " + path.string() + errnoText(e.code));
        return;
    }
    listener_ = std::move(*listener);
    listening_ = true;
    say("listening as " + ownName());
    if (!checkTimer_.isRunning()) checkTimer_ = dispatch::RepeatingTimer(*queue_, kCheckInterval, [this] { checkListener(); });
}

void UserSessions::checkListener() {
    if (!listening_) return;
    auto path = socketPath();
    if (localsocket::fileFacts(path)) return;
    say(path.string() + " was gone \u2013 listening there again");
    listener_.reset();
    listening_ = false;
    openListener();
}

void UserSessions::checkListenerNow() {
    queue_->sync([this] { checkListener(); });
}

std::optional<pam::Account> UserSessions::resolve(const std::string& name, bool* ambiguous) const {
    std::optional<pam::Account> found;
    int matches = 0;
    auto folded = text::foldCase(name);
    for (auto& account : env_.accounts->list()) {
        bool match = text::foldCase(account.name) == folded || (!account.fullName.empty() && account.fullName == name);
        if (!match) continue;
        // The same account listed twice (local files and a directory service) is still one account.
        if (found && found->uid == account.uid) continue;
        ++matches;
        found = account;
    }
    if (ambiguous) *ambiguous = matches > 1;
    if (matches != 1) return std::nullopt;
    return found;
}

bool UserSessions::isThisUser(const std::string& name) const {
    auto account = resolve(name);
    return account && account->uid == env_.uid;
}

void UserSessions::serve(localsocket::Connection connection) {
    auto peer = connection.peer();
    if (!peer) return;
    auto line = connection.readLine(env_.requestWait);
    if (!line) return;
    Json request = Json::parse(*line, nullptr, false);
    if (!request.is_object()) return;
    auto user = request.find("user");
    auto password = request.find("password");
    if (user == request.end() || !user->is_string() || password == request.end() || !password->is_string()) return;
    auto text = [&](const char* key) {
        auto v = request.find(key);
        return v != request.end() && v->is_string() ? prefix80(v->get<std::string>()) : std::string();
    };
    const std::string technician = text("technician"), company = text("company");
    const std::string name = user->get<std::string>();

    auto reply = [&](const Json& answer) { connection.writeAll(answerLine(answer)); };
    if (env_.defaults && env_.defaults->isForced("allowUnattendedAccess") &&
        !env_.defaults->boolean("allowUnattendedAccess")) {
        reply({{"error", "not-allowed"}});
        return;
    }
    // Failures count per asking user, so that one user's guessing does not lock everyone else out.
    const auto now = env_.now();
    for (auto it = failures_.begin(); it != failures_.end();) {
        auto& times = it->second;
        while (!times.empty() && now - times.front() > kFailureWindow) times.pop_front();
        it = times.empty() ? failures_.erase(it) : std::next(it);
    }
    if (auto it = failures_.find(peer->uid); it != failures_.end() && it->second.size() >= kFailureLimit) {
        reply({{"error", "busy"}});
        return;
    }
    const std::string& secret = password->get_ref<const std::string&>();
    if (!isThisUser(name) || secret.empty() || !env_.accounts->verifyPassword(ownName(), secret)) {
        failures_[peer->uid].push_back(now);
        say("wrong password for " + withoutControlCharacters(name));
        reply({{"error", "bad-password"}});
        return;
    }

    auto box = std::make_shared<PassBox>();
    const std::string me = ownName();
    dispatch::mainQueue().async([this, alive = alive_, box, technician, company, me] {
        {
            std::lock_guard guard(box->mutex);
            if (box->abandoned) return;
            box->claimed = true;
        }
        std::optional<std::pair<std::string, std::string>> result;
        if (*alive && passProvider) result = passProvider(technician, company, me);
        std::lock_guard guard(box->mutex);
        box->result = std::move(result);
        box->done = true;
        box->changed.notify_all();
    });
    std::optional<std::pair<std::string, std::string>> result;
    {
        std::unique_lock lock(box->mutex);
        if (!box->changed.wait_for(lock, env_.requestWait, [&] { return box->done; })) {
            if (box->claimed) box->changed.wait(lock, [&] { return box->done; });
            else box->abandoned = true;
        }
        result = box->result;
    }
    if (!result) {
        reply({{"error", "no-id"}});
        return;
    }
    say("pass for " + (technician.empty() ? std::string("a technician") : withoutControlCharacters(technician)));
    bool onConsole = env_.sessionOnConsole ? env_.sessionOnConsole() : true;
    reply({{"id", result->first}, {"pass", result->second}, {"onConsole", onConsole}, {"user", me}});
}

void UserSessions::ask(std::string user, std::string password, std::string technician, std::string company,
                       std::function<void(Answer)> completion) {
    queue_->async([this, user = std::move(user), password = std::move(password), technician = std::move(technician),
                   company = std::move(company), completion = std::move(completion)]() mutable {
        auto answer = askPeer(user, password, technician, company);
        dispatch::mainQueue().async(
            [completion = std::move(completion), answer = std::move(answer)]() mutable { completion(std::move(answer)); });
    });
}

UserSessions::Answer UserSessions::userState(std::optional<uid_t> uid) const {
    Answer answer;
    answer.kind = Answer::Kind::notRunning;
    std::error_code ignored;
    answer.agent = std::filesystem::exists(env_.everyUserAgentFile, ignored);
    if (uid) {
        answer.session = env_.accounts->hasLoginSession(*uid);
        answer.app = env_.accounts->runsProgram(*uid, "kestrelon");
    }
    return answer;
}

UserSessions::Answer UserSessions::askPeer(const std::string& user, const std::string& password,
                                           const std::string& technician, const std::string& company) {
    auto failed = [](std::string reason) {
        Answer a;
        a.kind = Answer::Kind::failed;
        a.reason = std::move(reason);
        return a;
    };
    bool ambiguous = false;
    auto account = resolve(user, &ambiguous);
    if (account && account->uid == env_.uid) {
        Answer own;
        own.kind = Answer::Kind::own;
        return own;
    }
    if (ambiguous) {
        say(withoutControlCharacters(user) + " names more than one account");
        return failed("not-running");
    }
    if (!account) return userState(std::nullopt);
    auto path = env_.folder / (std::to_string(account->uid) + ".sock");
    auto facts = localsocket::fileFacts(path);
    if (!facts || !facts->isSocket) return userState(account->uid);
    if (facts->owner != account->uid) {
        say(path.string() + " isn't that user's");
        return failed("not-running");
    }
    auto connection = localsocket::Connection::connect(path);
    if (!connection) return userState(account->uid);
    auto peer = connection->peer();
    if (!peer || peer->uid != account->uid) {
        say("the process at " + path.string() + " isn't that user's");
        return failed("not-running");
    }
    Json request = {{"user", user}, {"password", password}, {"technician", technician}, {"company", company}};
    if (!connection->writeAll(answerLine(request))) return failed("not-running");
    auto line = connection->readLine(env_.answerWait);
    if (!line) return failed("not-running");
    Json answer = Json::parse(*line, nullptr, false);
    if (!answer.is_object()) return failed("not-running");
    if (auto e = answer.find("error"); e != answer.end() && e->is_string()) return failed(e->get<std::string>());
    auto id = answer.find("id");
    auto pass = answer.find("pass");
    if (id == answer.end() || !id->is_string() || pass == answer.end() || !pass->is_string())
        return failed("not-running");
    Answer granted;
    granted.kind = Answer::Kind::granted;
    granted.id = id->get<std::string>();
    granted.pass = pass->get<std::string>();
    auto onConsole = answer.find("onConsole");
    granted.onConsole = onConsole != answer.end() && onConsole->is_boolean() && onConsole->get<bool>();
    auto who = answer.find("user");
    granted.user = who != answer.end() && who->is_string() ? who->get<std::string>() : user;
    return granted;
}

}  // namespace kn
