#pragma once
// A menu as plain values: what the toolbar's views render. An item that is not shown is simply not in
// the list; every other rule (enabled, checked, title) is settled here, so a test reads the same
// values the technician sees.

#include <functional>
#include <string>
#include <vector>

namespace kn {

struct MenuItem {
    enum class Kind {
        button,     // runs `action`
        toggle,     // check mark from `checked`; `action` gets the new value through `toggled`
        choice,     // one entry of an inline choice; entries of one `group` exclude each other
        note,       // inert, greyed text
        section,    // a section title
        separator,
        submenu,    // `children`
    };
    Kind kind = Kind::button;
    std::string title;
    std::string help;
    std::string group;  // choice: the name of its group
    bool enabled = true;
    bool checked = false;
    std::function<void()> action;
    std::function<void(bool)> toggled;
    std::vector<MenuItem> children;

    static MenuItem button(std::string title, std::function<void()> action, bool enabled = true) {
        MenuItem m;
        m.title = std::move(title);
        m.action = std::move(action);
        m.enabled = enabled;
        return m;
    }
    static MenuItem toggle(std::string title, bool on, std::function<void(bool)> toggled, bool enabled = true) {
        MenuItem m;
        m.kind = Kind::toggle;
        m.title = std::move(title);
        m.checked = on;
        m.toggled = std::move(toggled);
        m.enabled = enabled;
        return m;
    }
    static MenuItem choice(std::string group, std::string title, bool on, std::function<void()> action,
                           bool enabled = true) {
        MenuItem m;
        m.kind = Kind::choice;
        m.group = std::move(group);
        m.title = std::move(title);
        m.checked = on;
        m.action = std::move(action);
        m.enabled = enabled;
        return m;
    }
    static MenuItem note(std::string text) {
        MenuItem m;
        m.kind = Kind::note;
        m.title = std::move(text);
        m.enabled = false;
        return m;
    }
    static MenuItem section(std::string text) {
        MenuItem m;
        m.kind = Kind::section;
        m.title = std::move(text);
        m.enabled = false;
        return m;
    }
    static MenuItem separator() {
        MenuItem m;
        m.kind = Kind::separator;
        return m;
    }
    static MenuItem submenu(std::string title, std::vector<MenuItem> children, bool enabled = true) {
        MenuItem m;
        m.kind = Kind::submenu;
        m.title = std::move(title);
        m.children = std::move(children);
        m.enabled = enabled;
        return m;
    }

    // Runs the item as a click would: nothing while disabled; a toggle gets the flipped value.
    void trigger() const {
        if (!enabled) return;
        if (kind == Kind::toggle) {
            if (toggled) toggled(!checked);
        } else if (action) {
            action();
        }
    }
};

using Menu = std::vector<MenuItem>;

// The first item with this title, searching submenus depth first; null when there is none.
const MenuItem* findItem(const Menu& menu, const std::string& title);
// The titles in order, separators as "—"; submenus give their own title only.
std::vector<std::string> titles(const Menu& menu);

struct MenuLabel {
    std::string title;
    std::string symbol;
    std::string tint{};  // "red", "green", "orange"; empty: the text's colour
    bool operator==(const MenuLabel&) const = default;
};

}  // namespace kn
