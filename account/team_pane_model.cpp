#include "account/team_pane_model.h"

#include "account/account_store.h"

namespace kn {

std::shared_ptr<UsersSectionModel> UsersSectionModel::make(std::shared_ptr<AccountStore> store) {
    return std::shared_ptr<UsersSectionModel>(new UsersSectionModel(std::move(store)));
}

void UsersSectionModel::report() {
    if (onChange) onChange();
}

void UsersSectionModel::load() {
    std::weak_ptr<UsersSectionModel> weak = weak_from_this();
    loadMembers(*store_, [weak](TeamResult<std::vector<TeamMember>> result) {
        auto section = weak.lock();
        if (!section) return;
        if (result) {
            section->message.reset();
            section->members = std::move(*result);
        } else {
            section->message = result.error();
        }
        section->report();
    });
}

bool UsersSectionModel::isSelf(const TeamMember& member) const {
    auto& user = store_->user();
    return user && user->id == member.id;
}

void UsersSectionModel::startAdd() {
    adding = true;
    report();
}

void UsersSectionModel::addDone(std::optional<SignInDetails> added) {
    adding = false;
    load();
    details = std::move(added);
    report();
}

void UsersSectionModel::startEdit(const TeamMember& member) {
    editing = member;
    report();
}

void UsersSectionModel::editDone() {
    editing.reset();
    load();
    report();
}

void UsersSectionModel::detailsDone() {
    details.reset();
    report();
}

void UsersSectionModel::askRemove(const TeamMember& member) {
    removing = member;
    report();
}

void UsersSectionModel::closeRemove(bool confirmed) {
    auto member = std::move(removing);
    removing.reset();
    report();
    if (!confirmed || !member) return;
    std::weak_ptr<UsersSectionModel> weak = weak_from_this();
    removeMember(*store_, *member, [weak](TeamResult<void> result) {
        auto section = weak.lock();
        if (!section) return;
        if (!result) {
            section->message = result.error();
            section->report();
        }
        section->load();
    });
}

void UsersSectionModel::askReset(const TeamMember& member) {
    resetting = member;
    report();
}

void UsersSectionModel::closeReset(bool confirmed) {
    auto member = std::move(resetting);
    resetting.reset();
    report();
    if (!confirmed || !member) return;
    std::weak_ptr<UsersSectionModel> weak = weak_from_this();
    resetMemberPassword(*store_, *member, [weak](TeamResult<SignInDetails> result) {
        auto section = weak.lock();
        if (!section) return;
        if (result) {
            section->details = std::move(*result);
        } else {
            section->message = result.error();
        }
        section->report();
    });
}

std::string UsersSectionModel::removeTitle(const TeamMember& member) { return "Remove " + shownName(member) + "?"; }

std::string UsersSectionModel::resetTitle(const TeamMember& member) {
    return "Reset the password of " + shownName(member) + "?";
}

// ---- the member sheet ----------------------------------------------------------------------------

std::shared_ptr<MemberSheetModel> MemberSheetModel::make(std::shared_ptr<AccountStore> store,
                                                         std::optional<TeamMember> member, DoneCallback done) {
    return std::shared_ptr<MemberSheetModel>(new MemberSheetModel(std::move(store), std::move(member), std::move(done)));
}

MemberSheetModel::MemberSheetModel(std::shared_ptr<AccountStore> store, std::optional<TeamMember> member,
                                   DoneCallback done)
    : password(newStartingPassword()), store_(std::move(store)), member_(std::move(member)), done_(std::move(done)) {}

void MemberSheetModel::report() {
    if (onChange) onChange();
}

std::string MemberSheetModel::title() const { return isAdding() ? "Add Team Member" : "Edit Team Member"; }
std::string MemberSheetModel::submitTitle() const { return isAdding() ? "Add" : "Save"; }

std::string MemberSheetModel::roleNote() const {
    return admin ? "Administrators also manage the team and the shared profiles."
                 : "Technicians connect and use the shared address book.";
}

void MemberSheetModel::appear() {
    if (!member_) return;
    name = member_->name;
    email = member_->email;
    admin = member_->admin;
    report();
}

void MemberSheetModel::anotherPassword() {
    password = newStartingPassword();
    report();
}

bool MemberSheetModel::canSubmit() const {
    if (busy) return false;
    return !isAdding() || email.find('@') != std::string::npos;
}

void MemberSheetModel::submit() {
    if (!canSubmit()) return;
    busy = true;
    error.reset();
    report();
    auto self = shared_from_this();
    if (isAdding()) {
        addMember(*store_, name, email, admin, password, [self](TeamResult<SignInDetails> result) {
            self->busy = false;
            if (!result) {
                self->error = result.error();
                self->report();
                return;
            }
            self->report();
            if (self->done_) self->done_(std::move(*result));
        });
    } else {
        updateMember(*store_, *member_, name, admin, [self](TeamResult<void> result) {
            self->busy = false;
            if (!result) {
                self->error = result.error();
                self->report();
                return;
            }
            self->report();
            if (self->done_) self->done_(std::nullopt);
        });
    }
}

void MemberSheetModel::cancel() {
    if (done_) done_(std::nullopt);
}

}  // namespace kn
