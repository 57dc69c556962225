#include "app/ui/billing_settings_view.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <filesystem>

#include "app/settings/session_cost.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ui {
namespace {

TEST(BillingPane, TogglesRateCurrencyAndStep) {
    dispatch::ManualClock clock;
    auto dir = std::filesystem::temp_directory_path() / ("kn-billing-" + std::to_string(::getpid()));
    {
        UserDefaults d(dir / "defaults.json", dir / "managed");
        SessionCost::registerBillingDefaults(d);
        (void)d.set("hourlyRate", 80.5);
        int pushes = 0;
        BillingSettingsView view(d, {[] { return false; }, [&] { ++pushes; }});
        auto* time = view.findChild<QCheckBox*>("menuBarShowsTime");
        auto* cost = view.findChild<QCheckBox*>("menuBarShowsCost");
        EXPECT_TRUE(time->isChecked());
        EXPECT_TRUE(cost->isEnabled());
        time->setChecked(false);
        EXPECT_FALSE(cost->isEnabled());
        EXPECT_TRUE(cost->isChecked());  // keeps its value
        EXPECT_FALSE(d.boolean("menuBarShowsTime"));

        auto* rate = view.findChild<QLineEdit*>("hourlyRate");
        EXPECT_EQ(rate->text(), QLocale().toString(80.5));
        rate->selectAll();
        QTest::keyClick(rate, Qt::Key_Backspace);
        EXPECT_EQ(d.doubleValue("hourlyRate"), 0.0);
        EXPECT_EQ(rate->placeholderText(), "None");
        QTest::keyClicks(rate, "95");
        EXPECT_EQ(d.doubleValue("hourlyRate"), 95.0);

        auto* step = view.findChild<QComboBox*>("billingIncrement");
        EXPECT_EQ(step->currentText(), "15 minutes");
        EXPECT_EQ(step->itemText(0), "Exact minutes");
        step->setCurrentIndex(step->findData(60));
        Q_EMIT step->activated(step->currentIndex());
        EXPECT_EQ(d.integer("billingIncrement"), 60);

        auto* currency = view.findChild<QComboBox*>("currency");
        EXPECT_GT(currency->count(), 100);
        currency->setCurrentIndex(currency->findData("EUR"));
        Q_EMIT currency->activated(currency->currentIndex());
        EXPECT_EQ(d.string("currency"), "EUR");
        clock.runUntilIdle();
        EXPECT_GE(pushes, 3);
        EXPECT_NE(view.findChild<QLabel*>("rateCaption")->text().indexOf("Rates are kept on this computer."), -1);
    }
    std::filesystem::remove_all(dir);
}

TEST(RateField, EmptyMeansNoOwnRate) {
    std::vector<std::optional<double>> seen;
    RateField field(std::nullopt, "From “Clients”: $90.00", "USD", [&](std::optional<double> r) { seen.push_back(r); });
    auto* edit = field.findChild<QLineEdit*>("rate");
    EXPECT_EQ(edit->placeholderText(), "From “Clients”: $90.00");
    EXPECT_TRUE(edit->text().isEmpty());
    QTest::keyClicks(edit, "12");
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Backspace);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1], 12.0);
    EXPECT_EQ(seen.back(), std::nullopt);
    EXPECT_TRUE(field.findChild<QLabel*>());
}

}  // namespace
}  // namespace kn::ui
