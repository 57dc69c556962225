#pragma once
// The account tests' world: the local test server on loopback, a keychain and settings of their own in
// a scratch folder, and the account slots pointed at them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/account_api.h"
#include "account/account_services.h"
#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"

namespace kn::testing {

// server/server.py on a free loopback port with its control paths.
class LocalAccountServer {
public:
    LocalAccountServer();
    ~LocalAccountServer();
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // A control or API call, answered synchronously (runs the main loop meanwhile).
    Json call(const std::string& method, const std::string& path, const Json& body = Json::object());
    // The requests the server received, optionally only those of one action.
    std::vector<Json> requests(const std::string& action = {});
    void fault(Json fault) { call("POST", "/_control/fault", fault); }
    // Registers a host through "hello" and returns its ID and token.
    RegisteredHost registerHost();

private:
    int pid_ = -1;
    int port_ = 0;
};

// A keychain that refuses every write, for the paths that must not report success then.
class RefusingKeychain final : public Keychain {
protected:
    Result<std::optional<std::string>> doRead(std::string_view, std::string_view) override { return std::nullopt; }
    Result<void> doWrite(std::string_view, std::string_view, std::string_view) override {
        return failure("the keyring is locked");
    }
    Result<void> doRemove(std::string_view, std::string_view) override { return {}; }
    Result<std::map<std::string, std::string>> doLoadAll(std::string_view) override {
        return std::map<std::string, std::string>{};
    }
};

class AccountTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path folder_;
    std::unique_ptr<LocalAccountServer> server_;
    std::unique_ptr<FileKeychain> keychain_;
    std::unique_ptr<UserDefaults> defaults_;
};

// Runs the main loop until the flag is set (fails the test after 20 s).
void waitFor(const bool& done);

}  // namespace kn::testing
