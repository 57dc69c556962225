#pragma once
// An AppNotices on a manual clock with its own settings file, for the notices' tests.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/notices/app_notices.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "testing/log_capture.h"

namespace kn::testing {

class NoticesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kn-notices-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        defaults = std::make_unique<UserDefaults>(folder_ / "defaults.json", folder_ / "managed");
        environment.defaults = defaults.get();
        environment.webURL = [] { return std::string("https://web.example/"); };
        environment.runningVersion = "2.0";
    }
    void TearDown() override {
        notices.reset();
        std::filesystem::remove_all(folder_);
    }

    // Makes the instance from `environment` (change it first where a test needs to).
    AppNotices& make() {
        notices = AppNotices::make(environment);
        notices->onChange = [this] { ++changes; };
        notices->notifier = [this](const AppNotices::Alert& alert) { alerts.push_back(alert); };
        return *notices;
    }

    void receive(const std::optional<Json>& list, const std::optional<Json>& all = std::nullopt) {
        notices->receive(list, all);
        clock.runUntilIdle();
    }

    std::vector<std::string> shownIds() const {
        std::vector<std::string> ids;
        for (const auto& n : notices->shown()) ids.push_back(n.id);
        return ids;
    }

    std::vector<std::string> stored(const std::string& key) const {
        return defaults->stringArray(key).value_or(std::vector<std::string>{});
    }

    static Json notice(const std::string& id, bool critical = false) {
        Json n = {{"id", id}, {"text", "about " + id}};
        if (critical) n["level"] = "critical";
        return n;
    }

    dispatch::ManualClock clock;  // first in, last out: the instance's timers go before it
    LogCapture log;
    std::unique_ptr<UserDefaults> defaults;
    AppNotices::Environment environment;
    std::shared_ptr<AppNotices> notices;
    int changes = 0;
    std::vector<AppNotices::Alert> alerts;

private:
    std::filesystem::path folder_;
};

}  // namespace kn::testing
