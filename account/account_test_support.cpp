#include "account/account_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "account/sign_in.h"
#include "platform/net/http_client.h"
#include "testing/main_loop.h"

extern char** environ;

namespace kn::testing {

LocalAccountServer::LocalAccountServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::string script = std::string(KN_SOURCE_DIR) + "/server/server.py";
    const char* argv[] = {"python3", script.c_str(), "--port", "0", "--test-mode", "--quiet", "--poll-wait", "2", nullptr};
    std::vector<char*> env;
    std::string noCache = "PYTHONDONTWRITEBYTECODE=1";
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(noCache.data());
    env.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), env.data()) != 0)
        throw std::runtime_error("python3 couldn't be started");
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    FILE* out = fdopen(pipeFds[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, out)) throw std::runtime_error("the test server said nothing");
    fclose(out);
    std::string text(line);
    port_ = std::stoi(text.substr(text.rfind(':') + 1));
}

LocalAccountServer::~LocalAccountServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

Json LocalAccountServer::call(const std::string& method, const std::string& path, const Json& body) {
    static auto* client = new net::HttpClient();
    net::HttpRequest request;
    request.method = method;
    request.url = url() + path;
    if (method == "POST") {
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
    }
    request.timeout = std::chrono::seconds(20);
    bool done = false;
    Json answer;
    client->send(std::move(request), [&](Result<net::HttpResponse> response) {
        done = true;
        if (response) answer = Json::parse(response->body, nullptr, false);
    });
    waitFor(done);
    return answer;
}

std::vector<Json> LocalAccountServer::requests(const std::string& action) {
    std::vector<Json> out;
    auto answer = call("GET", "/_control/requests?since=0");
    for (auto& request : answer["requests"])
        if (action.empty() || request.value("action", "") == action) out.push_back(request);
    return out;
}

RegisteredHost LocalAccountServer::registerHost() {
    auto hello = call("POST", "/api.php", Json{{"a", "hello"}, {"role", "host"}, {"app", {{"platform", "linux"}}}});
    auto& registered = hello["msgs"][0];
    return RegisteredHost{registered["id"].get<std::string>(), registered["token"].get<std::string>()};
}

void AccountTest::SetUp() {
    std::random_device random;
    folder_ = std::filesystem::temp_directory_path() / ("kn-account-" + std::to_string(random()));
    std::filesystem::create_directories(folder_);
    server_ = std::make_unique<LocalAccountServer>();
    keychain_ = std::make_unique<FileKeychain>(folder_ / "keychain");
    defaults_ = std::make_unique<UserDefaults>(folder_ / "defaults.json", folder_ / "managed");
    auto& services = accountServices();
    services = AccountServices{};
    services.keychain = keychain_.get();
    services.defaults = defaults_.get();
    std::string base = server_->url();
    services.serverURL = [base] { return base; };
    services.webURL = [base] { return base; };
    services.openURL = [](const std::string&) { return false; };
    resetAccountTokenCacheForTesting();
    resetSignInKeyAccountsForTesting();
    setRegisteredHost(std::nullopt);
}

void AccountTest::TearDown() {
    // Let answers still on their way land while the stores they touch exist.
    runFor(std::chrono::milliseconds(50));
    accountServices() = AccountServices{};
    resetAccountTokenCacheForTesting();
    resetSignInKeyAccountsForTesting();
    setRegisteredHost(std::nullopt);
    server_.reset();
    defaults_.reset();
    keychain_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void waitFor(const bool& done) {
    ASSERT_TRUE(runUntil([&] { return done; }, std::chrono::seconds(20)));
}

}  // namespace kn::testing
