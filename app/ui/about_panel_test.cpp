#include "app/ui/about_panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>

using namespace kn::ui;

TEST(AboutPanel, SupportDetailsLines) {
    SupportDetailsFacts facts{"1.4", "212", "ThinkPad X1", "Intel(R) Core(TM) i7", "Debian GNU/Linux 12 (bookworm)",
                              "6.1.0-18-amd64", "", "https://api.kestrelon.app"};
    EXPECT_EQ(supportDetails(facts),
              "Kestrelon 1.4 (212)\nThinkPad X1, Intel(R) Core(TM) i7, Debian GNU/Linux 12 (bookworm) "
              "(6.1.0-18-amd64)\nServer: https://api.kestrelon.app");
    facts.hostID = "123456789";
    facts.model = facts.cpu = facts.kernel = "";
    facts.version = "";
    EXPECT_EQ(supportDetails(facts),
              "Kestrelon ? (212)\nComputer, Debian GNU/Linux 12 (bookworm)\nID 123 456 789\n"
              "Server: https://api.kestrelon.app");
}

TEST(AboutPanel, CopyrightYearFromTheBuildElseToday) {
    EXPECT_EQ(copyrightText(1718000000, 0), "\u00a9 2024 Halverstrand");       // June 2024
    EXPECT_EQ(copyrightText(std::nullopt, 1767225600), "\u00a9 2026 Halverstrand");  // 1 Jan 2026
}

TEST(AboutPanel, OneWindowRefreshedOnEveryShowAndCopiesTheDetails) {
    AboutSources sources{[] { return std::string("987654321"); }, [] { return std::string("https://x.example"); }};
    auto& about = AboutPresenter::shared();
    about.show(sources);
    QWidget* window = about.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "About Kestrelon");
    about.show(sources);
    EXPECT_EQ(about.window(), window);
    about.copySupportDetails();
    QString copied = QApplication::clipboard()->text();
    EXPECT_TRUE(copied.startsWith("Kestrelon "));
    EXPECT_TRUE(copied.contains("\nID 987 654 321\nServer: https://x.example"));
    about.showAcknowledgements();
    about.showAcknowledgements();  // one sheet at a time
    EXPECT_EQ(window->findChildren<QDialog*>().size(), 1);
}
