#pragma once
// The connect section's state and actions: the field with its tidying rule, the message line, the
// 1.5-second probe guard and the hand-over of a session start to the session manager. The session
// manager and the local-network probe are reached through SessionStarter, so that the section works
// against a fake until the real owners are wired.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "platform/dispatch/dispatch.h"

namespace kn {

enum class ConnectMode { screen, files, terminal };

// What the connect section needs of the session manager and the local-network route.
class SessionStarter {
public:
    struct Start {
        std::string id;  // nine digits
        std::optional<std::string> profileID;
        ConnectMode mode = ConnectMode::screen;
        std::optional<std::string> password;  // the saved password of that ID's entry, if any
        bool call = false, video = false;
    };
    struct LANStart {
        std::string endpoint, id, name;
        std::optional<std::string> profileID;
        ConnectMode mode = ConnectMode::screen;
        bool call = false, video = false;
    };
    struct Probed {
        std::string id, name;
    };
    virtual ~SessionStarter() = default;
    virtual void connect(const Start& start) = 0;
    virtual void connectInLAN(const LANStart& start) = 0;
    // The password saved for the ID's address-book entry.
    virtual std::optional<std::string> savedPassword(const std::string& id) = 0;
    // Whether the nine digits are this computer's own ID.
    virtual bool isOwnID(const std::string& id) = 0;
    // Opens the local-network channel to the endpoint and answers once, on the main queue, with the
    // computer that answered or the text of the failure.
    virtual void probe(const std::string& endpoint,
                       std::function<void(std::expected<Probed, std::string>)> done) = 0;
    // Opens the New Connection dialog.
    virtual void showNewConnection() = 0;
};

class ConnectModel {
public:
    explicit ConnectModel(SessionStarter& starter);
    ~ConnectModel();
    ConnectModel(const ConnectModel&) = delete;
    ConnectModel& operator=(const ConnectModel&) = delete;

    // View state.
    const std::string& remoteID() const { return remoteID_; }
    const std::string& error() const { return error_; }
    bool probing() const { return probing_; }
    std::optional<std::string> profileID;
    bool canConnect() const;

    // The field's text changed to the text (typed or pasted); runs the tidying rule.
    void setRemoteID(const std::string& text);
    // Starts a session to what the field holds.
    void connect(ConnectMode mode, bool call = false, bool video = false);
    // Return in the field: connects when it may, else does nothing and says nothing.
    void submit();
    // Another part of the program asks to fill the field with an ID (and maybe a profile).
    void takeRequest(const std::string& id, std::optional<std::string> profile);

    // Slots: the clipboard's text now (a pasted link is recognised by it), whether a URL is a connect
    // link or a call invite, the application's link handler, the early connection to the server.
    std::function<std::optional<std::string>()> clipboardText;
    std::function<bool(const std::string&)> isLink;
    std::function<void(const std::string&)> handleLink;
    std::function<void()> warmUp;
    std::function<void()> onChange;

private:
    void changed();

    SessionStarter& starter_;
    std::string remoteID_, error_;
    bool probing_ = false;
    dispatch::WorkItem probeReset_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
