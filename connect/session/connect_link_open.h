#pragma once
// Opening a connect link: call invitations go on to their own handler; a single computer on the screen
// opens at once (at most three such links in 30 seconds) or, unsaved, waits in the connect field; every
// other link asks first. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connect/session/connect_link.h"
#include "connect/session/session_manager.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ConnectLink {

// A computer of the link and its chosen address-book entry.
struct Computer {
    std::string id;
    std::optional<AddressBookEntry> entry;
    bool savedPassword = false;  // the entry's keychain item exists
};

struct OpenServices {
    SessionManager* manager = nullptr;
    std::string webBase;
    // The address book's entries, and their saved access keys ("entry-" and the entry's UUID text).
    std::function<std::vector<AddressBookEntry>()> entries;
    std::function<std::optional<AccessKey>(const AddressBookEntry&)> entryPassword;
    // Whether an entry belongs to someone else (its owner is set).
    std::function<bool(const AddressBookEntry&)> ownedByOther;
    // The profile store: whether it holds this profile, and the profile for an id (the default one for
    // none or an unknown id).
    std::function<bool(const std::string& profileID)> hasProfile;
    std::function<TechnicianProfile(const std::optional<std::string>& profileID)> profile;
    // Hands the monitor and address to a session (once the host's monitors are known, once connected).
    std::function<void(const std::shared_ptr<ViewerController>&, const std::optional<std::string>& monitor,
                       const std::optional<std::string>& address)>
        openFromLink;
    std::function<void(const Computer&, const std::optional<AccessKey>&, const TechnicianProfile&)> openManage;
    // The confirmation (message, informative text); `connect` runs only on "Connect". Empty: nothing opens.
    std::function<void(const std::string& message, const std::string& information, std::function<void()> connect)> confirm;
    std::function<void()> showMain;
    std::function<void()> activate;
    std::function<void(const std::string& url)> joinCallInvite;
};

// One line per computer, in order: "• " and the grouped ID, or with a saved entry its name and the
// computer's own grouped ID in parentheses.
std::vector<std::string> confirmationLines(const std::vector<Computer>& computers);

// The confirmation's texts.
std::string confirmMessage(std::size_t computers);
std::string confirmInformation(const Link& link, const std::vector<Computer>& computers);

class Opener {
public:
    explicit Opener(OpenServices services) : services_(std::move(services)) {}
    void open(const std::string& url);
    void openOne(const Link& link, const Computer& computer, const std::optional<std::string>& profileID);

private:
    OpenServices services_;
    std::vector<dispatch::TimePoint> directOpens_;
};

}  // namespace kn::ConnectLink
