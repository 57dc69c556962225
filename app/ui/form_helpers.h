#pragma once
// The building blocks of settings panes, editors and detail views: a page of rows, rows with a title
// and a value or a control, a text field of several lines, a double-click watcher for rows, and the
// icon names with stand-ins for themes that lack them.

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

class QGroupBox;
class QLabel;
class QLayout;
class QVBoxLayout;

namespace kn::ui {

// A page of settings rows: a scrolling column of rows, 14 points apart, 20 points from every edge,
// as wide as the page with its rows at the leading edge.
class SettingsForm : public QScrollArea {
public:
    explicit SettingsForm(QWidget* parent = nullptr);
    void addRow(QWidget* row);
    // Puts the row before the one at the index (at the end when the index is past the last row).
    void insertRow(int index, QWidget* row);

private:
    QVBoxLayout* rows_;
};

// A settings pane's page: a form of the pane's fixed size, centred in the pane.
SettingsForm* addPaneForm(QWidget* pane);

// A titled group of settings rows, its rows stacked.
QGroupBox* makeSettingsSection(const std::string& title);

// Takes every item out of the layout (and out of its inner layouts); their widgets leave their parent at
// once and are deleted later, so a button may clear the layout it sits in from its own click.
void clearLayout(QLayout* layout);

// A title and a read-only value that can be selected and copied.
class LabeledRow : public QWidget {
public:
    LabeledRow(const std::string& title, const std::string& value, QWidget* parent = nullptr);
    void setValue(const std::string& value);
    QLabel* valueLabel() const { return value_; }

private:
    QLabel* value_;
};

// A title and a control beside it.
class LabeledView : public QWidget {
public:
    LabeledView(const std::string& title, QWidget* content, QWidget* parent = nullptr);
};

// An editable text of several lines, between lines.first and lines.second lines high. The caller owns
// the text: onChange reports each edit, setText replaces it.
class MultilineField : public QPlainTextEdit {
public:
    MultilineField(const std::string& title, std::pair<int, int> lines, const std::string& prompt = {},
                   QWidget* parent = nullptr);
    std::function<void(const std::string&)> onChange;
    void setText(const std::string& text);
    std::string text() const;
    const std::string& title() const { return title_; }

private:
    std::string title_;
};

// Runs the action when the user double-clicks the watched row, while the row and its controls keep
// receiving every click. It watches while the row is shown in a window.
class DoubleClickWatcher : public QObject {
public:
    DoubleClickWatcher(QWidget* row, std::function<void()> action);
    ~DoubleClickWatcher() override;
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    bool isWatching() const { return watching_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateMonitor();
    QPointer<QWidget> row_;
    std::function<void()> action_;
    bool watching_ = false;
};

// The icon name to use: the name itself unless it has a stand-in and the icon theme lacks it.
std::string symbolName(std::string_view name);
// The same decision with the theme's answer given (for tests).
std::string symbolName(std::string_view name, const std::function<bool(std::string_view)>& themeHas);

}  // namespace kn::ui
