#include "app/settings/session_cost.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

using namespace SessionCost;

struct CostTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-cost-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    void SetUp() override {
        registerBillingDefaults(defaults);
        (void)defaults.set("currency", "USD");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST(BilledSeconds, Steps) {
    struct Case {
        int step;
        double elapsed, billed;
    };
    for (auto c : std::vector<Case>{{15, 1200, 1800}, {15, 900, 900}, {15, 901, 1800}, {15, 0, 0}, {0, 119, 60},
                                    {60, 61 * 60, 7200}, {15, -5, 0}, {1, 59.9, 60}})
        EXPECT_EQ(billedSeconds(c.step, c.elapsed), c.billed) << c.step << " " << c.elapsed;
    EXPECT_EQ(durationText(false, 3725), "1:02");
    EXPECT_EQ(durationText(true, 3725), "1:02:05");
    EXPECT_EQ(durationText(false, 90000), "25:00");
    EXPECT_EQ(durationText(false, -3), "0:00");
    EXPECT_EQ(stepText(0), "Exact minutes");
    EXPECT_EQ(stepText(1), "1 minute");
    EXPECT_EQ(stepText(60), "1 hour");
    EXPECT_EQ(stepText(15), "15 minutes");
    EXPECT_EQ(defaultCurrency("en_US"), "USD");
    EXPECT_EQ(defaultCurrency("en"), "CHF");
}

// Whole cents, halves away from zero, against Python's decimal arithmetic.
TEST(SessionCostRounding, AgainstPythonDecimal) {
    struct Case {
        double rate, billed;
    };
    std::vector<Case> cases{{10, 60}, {120, 1800}, {10.5, 60}, {0.3, 60}, {99.99, 3540}, {7.25, 900}, {1, 18}, {33.33, 60}};
    std::string program = "from decimal import Decimal, ROUND_HALF_UP\n";
    for (auto& c : cases)
        program += "print((Decimal('" + std::to_string(c.rate) + "') * " + std::to_string(static_cast<long>(c.billed)) +
                   " / 3600).quantize(Decimal('0.01'), rounding=ROUND_HALF_UP))\n";
    auto script = std::filesystem::temp_directory_path() / ("kn-cost-" + std::to_string(::getpid()) + ".py");
    FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(program.c_str(), f);
    std::fclose(f);
    FILE* p = popen(("python3 " + script.string()).c_str(), "r");
    ASSERT_TRUE(p);
    char line[64];
    for (auto& c : cases) {
        ASSERT_TRUE(std::fgets(line, sizeof line, p));
        EXPECT_DOUBLE_EQ(cost(c.rate, c.billed), std::stod(line)) << c.rate << " x " << c.billed;
    }
    pclose(p);
    std::filesystem::remove(script);
    EXPECT_DOUBLE_EQ(cost(10.5, 60), 0.18);  // the half cent: 0.175
}

TEST_F(CostTest, RatesAndStepsUpTheGroups) {
    BillingBook book;
    book.groups = {{"top", std::nullopt, "Clients", 90.0, std::nullopt},
                   {"mid", std::string("top"), "Dental", std::nullopt, 30},
                   {"loopA", std::string("loopB"), "A", std::nullopt, std::nullopt},
                   {"loopB", std::string("loopA"), "B", std::nullopt, std::nullopt}};
    book.entries = {{"E1", "111111111", std::string("mid"), std::nullopt, std::nullopt},
                    {"E2", "222222222", std::string("top"), std::nullopt, 0.0},
                    {"E3", "333333333", std::string("loopA"), std::nullopt, std::nullopt},
                    {"E4", "444444444", std::nullopt, std::string("someone"), 50.0},
                    {"E5", "444444444", std::nullopt, std::nullopt, 40.0}};
    EXPECT_EQ(sessionRate(defaults, "111111111", book), 90.0);
    EXPECT_EQ(groupStep(defaults, std::string("mid"), book), (std::pair<int, std::optional<std::string>>{30, "Dental"}));
    EXPECT_EQ(sessionRate(defaults, "222222222", book), 0.0);  // its own 0
    EXPECT_EQ(sessionRate(defaults, "333333333", book), std::nullopt);  // a loop, no default
    EXPECT_EQ(sessionRate(defaults, "444444444", book), 40.0);  // the own computer first
    EXPECT_EQ(sessionRate(defaults, "999999999", book), std::nullopt);
    EXPECT_EQ(inheritedRateLabel(defaults, std::string("mid"), book), "From “Clients”: " + moneyText(defaults, 90));
    EXPECT_EQ(inheritedRateLabel(defaults, std::nullopt, book), "None");
    EXPECT_EQ(sessionCostText(defaults, "999999999", 1200, book), std::nullopt);

    (void)defaults.set("hourlyRate", 120.0);
    EXPECT_EQ(sessionRate(defaults, "999999999", book), 120.0);
    EXPECT_EQ(sessionRate(defaults, "333333333", book), 120.0);
    EXPECT_EQ(inheritedStepLabel(defaults, std::nullopt, book), "Default: 15 minutes");
    EXPECT_EQ(inheritedRateLabel(defaults, std::nullopt, book), "Default: " + moneyText(defaults, 120));
    // 20 minutes at 120 with 15-minute steps count as 30 and cost 60.
    EXPECT_EQ(sessionCostText(defaults, "999999999", 1200, book), moneyText(defaults, 60));
    EXPECT_NE(moneyText(defaults, 60).find("60"), std::string::npos);
}

TEST_F(CostTest, OldRatesMoveOnceAndMalformedOnesStay) {
    (void)defaults.set("hourlyRates", Json{{"entry:0C6A8F0E-1F6B-4C55-9B59-2D4B1B7E9A10", 80},
                                           {"entry:nope", 70},
                                           {"group:G1", 60},
                                           {"group:G2", 0},
                                           {"other", 50}});
    int adopted = 0;
    migrateHourlyRates(defaults, [&](const OldRates& r) {
        ++adopted;
        EXPECT_EQ(r.computers, (std::vector<std::pair<std::string, double>>{{"0C6A8F0E-1F6B-4C55-9B59-2D4B1B7E9A10", 80}}));
        EXPECT_EQ(r.groups, (std::vector<std::pair<std::string, double>>{{"G1", 60}}));
    });
    EXPECT_EQ(adopted, 1);
    EXPECT_FALSE(defaults.object("hourlyRates"));
    migrateHourlyRates(defaults, [&](const OldRates&) { ++adopted; });
    EXPECT_EQ(adopted, 1);

    (void)defaults.set("hourlyRates", Json{{"group:G1", "sixty"}});
    migrateHourlyRates(defaults, [&](const OldRates&) { ++adopted; });
    EXPECT_EQ(adopted, 1);
    EXPECT_TRUE(defaults.object("hourlyRates"));
}

}  // namespace
}  // namespace kn
