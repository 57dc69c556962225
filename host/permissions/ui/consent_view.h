#pragma once
// What the person sees in the consent panel: who asks and from where, what the request would allow,
// the countdown, and the answer buttons. It edits the panel's model and calls its answers.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "host/permissions/consent_panel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace kn::ui {

class ConsentView : public QWidget {
public:
    ConsentView(ConsentPanel& panel, QWidget* parent = nullptr);
    // Shows the model's state: countdown, ticks, the chosen profile, the options, the armed buttons.
    void refresh();

    // The headline and the other texts, for the view and its tests.
    static std::string headline(const ConsentPanel::Request& request);
    static std::string originLine(const ConsentPanel::Request& request);
    static std::vector<std::string> contactLines(const TechnicianIdentity& identity);

private:
    void buildHeader(QWidget* into);
    void buildRequestBox(QWidget* into);
    void buildButtons(QWidget* into);
    QPushButton* button(const QString& text, ConsentPanel::Answer answer, bool accepting, QWidget* parent);

    ConsentPanel& panel_;
    QLabel* countdown_ = nullptr;
    QComboBox* profiles_ = nullptr;
    std::vector<std::string> profileIDs_;
    std::vector<std::pair<QCheckBox*, bool SessionPermissions::*>> checks_;
    QPushButton* more_ = nullptr;
    QWidget* options_ = nullptr;
    QCheckBox* unattended_ = nullptr;
    std::vector<QPushButton*> accepting_;
};

// The panel's window: a tool window above the others, shown without taking the focus; Escape and the
// close button dismiss.
class ConsentWindow : public QWidget {
public:
    explicit ConsentWindow(ConsentPanel& panel);
    ConsentView* view() const { return view_; }
    // Closes without answering (the panel answered already).
    void closeQuietly();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    ConsentPanel& panel_;
    ConsentView* view_;
    bool quiet_ = false;
};

}  // namespace kn::ui
