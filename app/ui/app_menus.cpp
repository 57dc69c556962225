#include "app/ui/app_menus.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

namespace kn::ui {

namespace {
MenuCommand separator() { return {}; }
}  // namespace

std::vector<MenuSpec> appMenus(const AppCommands& c) {
    std::vector<MenuSpec> menus;
    menus.push_back({"Kestrelon",
                     {{"About Kestrelon", "", c.about},
                      {"Check for Updates\u2026", "", c.checkForUpdates},
                      separator(),
                      {"Settings\u2026", "Ctrl+,", c.openSettings},
                      separator(),
                      {"Quit Kestrelon", "Ctrl+Q", c.quit}}});
    menus.push_back({"File",
                     {{"New Connection Tab", "Ctrl+T", c.newConnectionTab},
                      {"Connect to Screen Sharing\u2026", "", c.connectScreenSharing},
                      {"New Meeting\u2026", "Ctrl+Shift+N", c.newMeeting},
                      separator(),
                      {"Close Window", "Ctrl+W", c.closeWindow}}});
    menus.push_back({"Window",
                     {{"Kestrelon", "Ctrl+0", c.showMain},
                      {"Session Log", "Ctrl+Shift+L", c.showLog},
                      {"Tasks and Scripts\u2026", "Ctrl+Alt+R", c.tasksAndScripts},
                      {"Meetings", "", c.meetings},
                      {"Task Queue\u2026", "", c.taskQueue},
                      {"Observe\u2026", "Ctrl+Alt+O", c.observe},
                      {"AI Assistant", "", c.aiAssistant},
                      {"Knowledge Base", "", c.knowledgeBase}}});
    MenuSpec help{"Help", {{"Kestrelon Help", "Ctrl+?", c.helpIndex}, separator()}};
    for (const auto& page : c.helpPages) help.items.push_back({page.title, "", page.open});
    help.items.push_back(separator());
    help.items.push_back({"Send Diagnostics\u2026", "", c.sendDiagnostics});
    menus.push_back(std::move(help));
    return menus;
}

void fillMenuBar(QMenuBar* bar, const std::vector<MenuSpec>& menus) {
    for (const auto& spec : menus) {
        QMenu* menu = bar->addMenu(QString::fromStdString(spec.title));
        for (const auto& item : spec.items) {
            if (item.isSeparator()) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromStdString(item.title));
            if (!item.shortcut.empty()) {
                // Window scope: every window carries its own bar, and one shortcut held by two
                // application-wide actions would be ambiguous and fire neither.
                action->setShortcut(QKeySequence(QString::fromStdString(item.shortcut), QKeySequence::PortableText));
            }
            QObject::connect(action, &QAction::triggered, action, [run = item.action] {
                if (run) run();
            });
        }
    }
}

}  // namespace kn::ui
