#pragma once
// What the team pane of Settings holds and decides, without the widgets: the member list with its
// error line, which sheet or confirmation is open, and the add/edit sheet's fields and request.
//
// Main thread only. The section's completions hold it weakly. A sheet's request holds the sheet
// strongly on purpose: Cancel closes the sheet at once, and an add that still succeeds afterwards
// calls done a second time with the new member's details, so that they are not lost.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/team_members.h"

namespace kn {

class AccountStore;

class UsersSectionModel : public std::enable_shared_from_this<UsersSectionModel> {
public:
    static std::shared_ptr<UsersSectionModel> make(std::shared_ptr<AccountStore> store);
    AccountStore& store() const { return *store_; }
    const std::shared_ptr<AccountStore>& storePtr() const { return store_; }

    std::vector<TeamMember> members;
    bool adding = false;
    std::optional<TeamMember> editing;
    std::optional<TeamMember> removing;
    std::optional<TeamMember> resetting;
    std::optional<SignInDetails> details;
    std::optional<std::string> message;

    std::function<void()> onChange;

    // The section came into view (and after add, edit and removal): loads the list.
    void load();
    bool isSelf(const TeamMember& member) const;
    // The row menu: "Edit…" and, for everyone but the signed-in user, "Reset Password…" and "Remove…".
    bool offersResetAndRemove(const TeamMember& member) const { return !isSelf(member); }

    void startAdd();
    void addDone(std::optional<SignInDetails> added);
    void startEdit(const TeamMember& member);
    void editDone();
    void detailsDone();

    void askRemove(const TeamMember& member);
    void closeRemove(bool confirmed);
    void askReset(const TeamMember& member);
    void closeReset(bool confirmed);

    // Alert texts.
    static std::string removeTitle(const TeamMember& member);
    static std::string resetTitle(const TeamMember& member);

private:
    explicit UsersSectionModel(std::shared_ptr<AccountStore> store) : store_(std::move(store)) {}
    void report();
    std::shared_ptr<AccountStore> store_;
};

class MemberSheetModel : public std::enable_shared_from_this<MemberSheetModel> {
public:
    using DoneCallback = std::function<void(std::optional<SignInDetails>)>;
    // member none: add a member; a member: edit that one.
    static std::shared_ptr<MemberSheetModel> make(std::shared_ptr<AccountStore> store, std::optional<TeamMember> member,
                                                  DoneCallback done);

    bool isAdding() const { return !member_; }
    const std::optional<TeamMember>& member() const { return member_; }
    std::string title() const;        // "Add Team Member" / "Edit Team Member"
    std::string submitTitle() const;  // "Add" / "Save"
    std::string roleNote() const;

    std::string name;
    std::string email;
    bool admin = false;
    std::string password;  // the starting password of a new member
    bool busy = false;
    std::optional<std::string> error;

    std::function<void()> onChange;

    void appear();
    void anotherPassword();
    bool canSubmit() const;
    void submit();
    void cancel();

private:
    MemberSheetModel(std::shared_ptr<AccountStore> store, std::optional<TeamMember> member, DoneCallback done);
    void report();
    std::shared_ptr<AccountStore> store_;
    std::optional<TeamMember> member_;
    DoneCallback done_;
};

}  // namespace kn
