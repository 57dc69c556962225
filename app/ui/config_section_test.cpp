#include "app/ui/config_section.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "platform/defaults/user_defaults.h"

using namespace kn::ui;

namespace {

struct SectionTemp {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kn-config-section-" + std::to_string(::getpid()));
    std::unique_ptr<kn::UserDefaults> defaults;
    explicit SectionTemp(const std::string& managed = "") {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "managed");
        if (!managed.empty()) std::ofstream(dir / "managed" / "org.json") << managed;
        defaults = std::make_unique<kn::UserDefaults>(dir / "defaults.json", dir / "managed");
    }
    ~SectionTemp() { std::filesystem::remove_all(dir); }
};

QPushButton* sectionButton(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(ConfigSection, ExportThenImportThroughTheWindow) {
    SectionTemp source;
    (void)source.defaults->set("showMenuBarItem", false);
    (void)source.defaults->set("accessMode", "allowlist");
    SectionTemp target(R"({"accessMode": "everyone"})");
    std::vector<std::string> failures;
    int counted = 0, relaunched = 0;
    auto file = source.dir / "out.kestrelonsettings";

    ConfigServices exporting;
    exporting.defaults = source.defaults.get();
    exporting.chooseSaveFile = [&](const std::string& proposed, const std::string&) {
        EXPECT_EQ(proposed, "Kestrelon Settings.kestrelonsettings");
        return std::optional(file);
    };
    exporting.countExport = [&] { ++counted; };
    exporting.appVersion = [] { return std::string("3.1"); };
    auto exportActions = std::make_shared<ConfigActions>(exporting);
    std::unique_ptr<QWidget> section(makeConfigSection(exportActions));
    QTest::mouseClick(sectionButton(section.get(), "Export Settings…"), Qt::LeftButton);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(counted, 1);

    ConfigServices importing;
    importing.defaults = target.defaults.get();
    importing.showFailure = [&](const std::string& title, const std::string& message) {
        failures.push_back(title + ": " + message);
    };
    importing.relaunch = [&] { ++relaunched; };
    ConfigActions actions(importing);
    actions.open(file);
    QDialog* window = actions.importWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(window->findChild<QLabel*>("title")->text(), "out.kestrelonsettings");
    bool noted = false;
    for (auto* label : window->findChildren<QLabel*>())
        noted |= label->text() == "1 of them are set by your organization and stay as they are.";
    EXPECT_TRUE(noted);
    auto* settings = window->findChildren<QCheckBox*>().front();
    EXPECT_EQ(settings->text(), "Settings (2)");
    settings->setChecked(false);
    EXPECT_FALSE(sectionButton(window, "Import")->isEnabled());
    settings->setChecked(true);
    QTest::mouseClick(sectionButton(window, "Import"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->findChild<QLabel*>("title")->text(), "Imported.");
    EXPECT_FALSE(target.defaults->boolean("showMenuBarItem"));
    EXPECT_EQ(target.defaults->string("accessMode"), "everyone");
    QTest::mouseClick(sectionButton(window, "Restart Kestrelon"), Qt::LeftButton);
    EXPECT_EQ(relaunched, 1);

    // A file that is no settings file opens nothing and keeps the open window.
    std::ofstream(target.dir / "bad.kestrelonsettings") << "<plist><array/></plist>";
    actions.open(target.dir / "bad.kestrelonsettings");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Could not read the settings file: This isn't a Kestrelon settings file.");
    EXPECT_EQ(actions.importWindow(), window);
    window->close();
}

TEST(ConfigSection, ManagedExportNeedsAValue) {
    SectionTemp temp;
    std::vector<std::string> failures;
    ConfigServices services;
    services.defaults = temp.defaults.get();
    services.chooseSaveFile = [&](const std::string& proposed, const std::string&) {
        return std::optional(temp.dir / proposed);
    };
    services.showFailure = [&](const std::string& title, const std::string& message) {
        failures.push_back(title + ": " + message);
    };
    ConfigActions actions(services);
    actions.exportManagedSettings();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "Could not export the managed settings: Tick at least one thing for the profile.");
    (void)temp.defaults->set("lockOnSessionEnd", "always");
    actions.exportManagedSettings();
    EXPECT_TRUE(std::filesystem::exists(temp.dir / "Kestrelon.json"));
}

}  // namespace
