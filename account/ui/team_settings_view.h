#pragma once
// The team pane of Settings: the member list with a menu per row, the sheet that adds or edits a
// member and the sheet that hands over sign-in details. State and decisions are in UsersSectionModel
// and MemberSheetModel; the texts of the rows come from team_members.h.

#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>

#include "account/team_pane_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QButtonGroup;

namespace kn::ui {

class MemberSheet : public QDialog {
public:
    MemberSheet(std::shared_ptr<MemberSheetModel> model, QWidget* parent = nullptr);
    MemberSheetModel& model() const { return *model_; }
    QPushButton* submitButton() const { return submit_; }
    void refresh();

private:
    std::shared_ptr<MemberSheetModel> model_;
    QLineEdit *name_, *email_ = nullptr;
    QLabel *password_ = nullptr, *note_, *error_;
    QButtonGroup* role_;
    QPushButton* submit_;
};

class SignInDetailsSheet : public QDialog {
public:
    SignInDetailsSheet(SignInDetails details, std::function<void()> done, QWidget* parent = nullptr);
    QPushButton* copyButton() const { return copy_; }

private:
    QPushButton* copy_;
};

class UsersSection : public QWidget {
public:
    UsersSection(std::shared_ptr<AccountStore> store, QWidget* parent = nullptr);
    UsersSectionModel& model() const { return *model_; }
    void refresh();
    // The sheets open at the moment (none when closed); for the window and for tests.
    MemberSheet* memberSheet() const { return sheet_; }
    SignInDetailsSheet* detailsSheet() const { return detailsSheet_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void syncSheets();
    std::shared_ptr<UsersSectionModel> model_;
    QVBoxLayout* rows_;
    QLabel* message_;
    MemberSheet* sheet_ = nullptr;
    SignInDetailsSheet* detailsSheet_ = nullptr;
    std::string detailsShown_;
    bool alertPending_ = false;
};

class TeamSettingsView : public QWidget {
public:
    explicit TeamSettingsView(std::shared_ptr<AccountStore> store, QWidget* parent = nullptr);
    UsersSection* section() const { return section_; }

private:
    UsersSection* section_;
};

}  // namespace kn::ui
