#pragma once
// Renders a toolbar menu model into a QMenu: inline choices as exclusive action groups, notes as
// disabled lines, sections as section headers. Each action calls the model's item.

#include <QMenu>

#include "viewer/toolbar/toolbar_menu.h"

namespace kn {

// Clears the menu and fills it from the items.
void fillMenu(QMenu& menu, const Menu& items);
// A title as a menu shows it: "&" doubled so names from elsewhere make no mnemonics.
QString menuText(const std::string& title);

}  // namespace kn
