#include "app/ui/config_section.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
QString tr(const char* english) { return qs(text::localized(english)); }
}  // namespace

ConfigImportView::ConfigImportView(ConfigImport::ImportState state, ConfigServices services,
                                   std::function<void()> close, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), services_(std::move(services)), close_(std::move(close)) {
    setFixedWidth(460);
    new QVBoxLayout(this);
    rebuild();
}

void ConfigImportView::rebuild() {
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    clearLayout(layout);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    UserDefaults& d = services_.defaults ? *services_.defaults : UserDefaults::standard();

    auto* title = new QLabel(qs(state_.title()));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setObjectName("title");
    layout->addWidget(title);
    auto* subtitle = makeCaption(
        state_.subtitle(text::formatDate(state_.package.exported, text::DateStyle::long_, text::DateStyle::none)));
    subtitle->setObjectName("subtitle");
    layout->addWidget(subtitle);

    if (!state_.done) {
        auto* settings = new QCheckBox(qs(state_.settingsLabel()));
        settings->setChecked(state_.settings);
        settings->setEnabled(state_.settingsEnabled());
        layout->addWidget(settings);
        QCheckBox* profiles = nullptr;
        QCheckBox* scripts = nullptr;
        if (auto label = state_.profilesLabel()) {
            profiles = new QCheckBox(qs(*label));
            profiles->setChecked(state_.profiles);
            layout->addWidget(profiles);
        }
        if (auto label = state_.scriptsLabel()) {
            scripts = new QCheckBox(qs(*label));
            scripts->setChecked(state_.scripts);
            layout->addWidget(scripts);
        }
        if (auto note = state_.forcedNote(d)) layout->addWidget(makeCaption(*note));
        layout->addWidget(makeCaption(text::localized("This computer's ID, passwords and account aren't part of it.")));

        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(tr("Cancel"));
        cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        auto* run = new QPushButton(tr("Import"));
        run->setDefault(true);
        row->addWidget(cancel);
        row->addWidget(run);
        layout->addLayout(row);
        auto refresh = [this, run] { run->setEnabled(state_.importEnabled()); };
        connect(settings, &QCheckBox::toggled, this, [this, refresh](bool on) { state_.settings = on, refresh(); });
        if (profiles)
            connect(profiles, &QCheckBox::toggled, this, [this, refresh](bool on) { state_.profiles = on, refresh(); });
        if (scripts)
            connect(scripts, &QCheckBox::toggled, this, [this, refresh](bool on) { state_.scripts = on, refresh(); });
        refresh();
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (close_) close_();
        });
        connect(run, &QPushButton::clicked, this, [this] {
            UserDefaults& d = services_.defaults ? *services_.defaults : UserDefaults::standard();
            state_.runImport(d, services_.library, services_.countImport, services_.applyAppearance);
            rebuild();
        });
        return;
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    if (state_.restart && services_.relaunch) {
        auto* restart = new QPushButton(tr("Restart Kestrelon"));
        connect(restart, &QPushButton::clicked, this, [relaunch = services_.relaunch] { relaunch(); });
        row->addWidget(restart);
    }
    auto* done = new QPushButton(tr("Done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    row->addWidget(done);
    layout->addLayout(row);
}

UserDefaults& ConfigActions::defaults() {
    return services_.defaults ? *services_.defaults : UserDefaults::standard();
}

void ConfigActions::fail(const std::string& title, const std::string& message) {
    if (services_.showFailure) return services_.showFailure(title, message);
    QMessageBox box(QMessageBox::Warning, qs(title), qs(title));
    box.setInformativeText(qs(message));
    box.exec();
}

void ConfigActions::exportSettings() {
    std::optional<std::filesystem::path> file;
    std::string filter = "Kestrelon settings (*.kestrelonsettings)";
    if (services_.chooseSaveFile) {
        file = services_.chooseSaveFile(ConfigTransfer::kProposedFileName, filter);
    } else {
        QString chosen = QFileDialog::getSaveFileName(nullptr, tr("Export Settings…"),
                                                      qs(ConfigTransfer::kProposedFileName), qs(filter));
        if (!chosen.isEmpty()) file = chosen.toStdString();
    }
    if (!file) return;
    if (services_.countExport) services_.countExport();
    auto package = ConfigTransfer::Package::current(defaults(), services_.library,
                                                    services_.appVersion ? services_.appVersion() : std::string(),
                                                    services_.computerName ? services_.computerName() : std::string());
    if (auto written = package.write(*file); !written)
        fail(text::localized("Could not export the settings"), written.error().message);
}

void ConfigActions::chooseFile() {
    std::optional<std::filesystem::path> file;
    if (services_.chooseOpenFile) {
        file = services_.chooseOpenFile();
    } else {
        QString chosen = QFileDialog::getOpenFileName(nullptr, tr("Import Settings…"), {},
                                                      "Kestrelon settings (*.kestrelonsettings)");
        if (!chosen.isEmpty()) file = chosen.toStdString();
    }
    if (file) open(*file);
}

void ConfigActions::open(const std::filesystem::path& file) {
    auto package = ConfigTransfer::Package::read(file);
    if (!package) return fail(text::localized("Could not read the settings file"), package.error().message);
    if (importWindow_) importWindow_->close();
    auto* window = new QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(tr("Import Settings"));
    QPointer<QDialog> weak(window);
    auto* view = new ConfigImportView({.package = std::move(*package), .file = file.filename().string()}, services_,
                                      [weak] {
                                          if (weak) weak->close();
                                      });
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    if (services_.becomeRegular) services_.becomeRegular();
    window->show();
    window->raise();
    window->activateWindow();
    importWindow_ = window;
}

void ConfigActions::exportManagedSettings() {
    std::optional<std::filesystem::path> file;
    std::string filter = "JSON (*.json)";
    if (services_.chooseSaveFile) {
        file = services_.chooseSaveFile(ConfigTransfer::kManagedFileName, filter);
    } else {
        QString chosen = QFileDialog::getSaveFileName(nullptr, tr("Export Managed Settings…"),
                                                      qs(ConfigTransfer::kManagedFileName), qs(filter));
        if (!chosen.isEmpty()) file = chosen.toStdString();
    }
    if (!file) return;
    if (services_.countManagedExport) services_.countManagedExport();
    if (auto written = ConfigImport::writeManagedSettings(defaults(), *file); !written)
        fail(text::localized("Could not export the managed settings"), written.error().message);
}

QWidget* makeConfigSection(std::shared_ptr<ConfigActions> actions) {
    auto* box = new QGroupBox(tr("Configuration"));
    auto* layout = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* exportButton = new QPushButton(tr("Export Settings…"));
    auto* importButton = new QPushButton(tr("Import Settings…"));
    row->addWidget(exportButton);
    row->addWidget(importButton);
    row->addStretch(1);
    layout->addLayout(row);
    auto* managed = new QPushButton(tr("Export Managed Settings…"));
    layout->addWidget(managed, 0, Qt::AlignLeft);
    layout->addWidget(makeCaption(text::localized(ConfigImport::kSectionCaption)));
    QObject::connect(exportButton, &QPushButton::clicked, box, [actions] { actions->exportSettings(); });
    QObject::connect(importButton, &QPushButton::clicked, box, [actions] { actions->chooseFile(); });
    QObject::connect(managed, &QPushButton::clicked, box, [actions] { actions->exportManagedSettings(); });
    return box;
}

}  // namespace kn::ui
