#pragma once
// The "Configuration" section of the General pane (export and import of settings files, export of the
// managed settings file) and the import window that a settings file opens.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/settings/config_import.h"
#include "app/settings/config_transfer.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace kn {
class UserDefaults;
}

namespace kn::ui {

struct ConfigServices {
    UserDefaults* defaults = nullptr;  // the standard defaults when none
    ConfigTransfer::Library library;
    std::function<std::string()> appVersion;
    std::function<std::string()> computerName;
    // File choosers: the proposed name and the file filter; none when the person cancels. Empty: the
    // system's dialogs.
    std::function<std::optional<std::filesystem::path>(const std::string& proposed, const std::string& filter)>
        chooseSaveFile;
    std::function<std::optional<std::filesystem::path>()> chooseOpenFile;
    // A failure under its title. Empty: a message box.
    std::function<void(const std::string& title, const std::string& message)> showFailure;
    std::function<void()> becomeRegular;
    std::function<void()> relaunch;  // empty: no "Restart Kestrelon" button
    std::function<void()> countExport, countManagedExport, countImport;
    std::function<void()> applyAppearance;
};

// The import window's content for one package.
class ConfigImportView : public QWidget {
public:
    ConfigImportView(ConfigImport::ImportState state, ConfigServices services, std::function<void()> close,
                     QWidget* parent = nullptr);
    const ConfigImport::ImportState& state() const { return state_; }

private:
    void rebuild();
    ConfigImport::ImportState state_;
    ConfigServices services_;
    std::function<void()> close_;
};

// The actions behind the section's buttons and the opening of a settings file.
class ConfigActions {
public:
    explicit ConfigActions(ConfigServices services) : services_(std::move(services)) {}
    void exportSettings();
    void chooseFile();
    // Opens the import window for the file (closing an earlier one), or shows why it cannot.
    void open(const std::filesystem::path& file);
    void exportManagedSettings();
    QDialog* importWindow() const { return importWindow_; }

private:
    void fail(const std::string& title, const std::string& message);
    UserDefaults& defaults();
    ConfigServices services_;
    QPointer<QDialog> importWindow_;
};

// The section: the three buttons and the caption.
QWidget* makeConfigSection(std::shared_ptr<ConfigActions> actions);

}  // namespace kn::ui
