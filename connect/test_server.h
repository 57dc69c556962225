#pragma once
// The local test server (server/server.py) as a child process for tests on the real main loop.

#include <csignal>
#include <utility>
#include <iterator>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/base/json.h"
#include "platform/net/http_client.h"
#include "testing/main_loop.h"

namespace kn::test {

using kn::testing::runUntil;

// The test server as a child process, on a free port, with the control paths and 1-s polls.
class TestServer {
public:
    // The environment's entries are set for the server's process.
    explicit TestServer(const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", KN_TEST_SERVER, "--port", "0", "--test-mode", "--poll-wait", "1", "--quiet",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[256] = {};
        if (in && fgets(line, sizeof line, in)) {
            std::string text(line);
            auto colon = text.rfind(':');
            if (text.starts_with("listening on") && colon != std::string::npos) url_ = "http://127.0.0.1:" + text.substr(colon + 1, text.find_first_of("\r\n") - colon - 1);
        }
        out_ = in;
    }
    ~TestServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    const std::string& url() const { return url_; }

    // A control request, answered synchronously on the main loop.
    Json control(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        std::optional<Json> answer;
        net::HttpRequest r;
        r.method = method;
        r.url = url_ + path;
        if (method == "POST") {
            r.headers = {{"Content-Type", "application/json"}};
            r.body = body.dump();
        }
        http_.send(std::move(r), [&](Result<net::HttpResponse> reply) {
            answer = reply ? Json::parse(reply->body, nullptr, false) : Json();
        });
        runUntil([&] { return answer.has_value(); });
        return answer.value_or(Json());
    }
    // The actions the clients posted, in order.
    std::vector<std::string> actions() {
        std::vector<std::string> out;
        Json log = control("GET", "/_control/requests");
        for (auto& r : log["requests"])
            if (r["action"].is_string()) out.push_back(r["action"]);
        return out;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
    std::string url_;
    net::HttpClient http_;
};

}  // namespace kn::test
