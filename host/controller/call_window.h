#pragma once
// The customer's call window as the host controller keeps it: what it shows of the current call, the
// video tracks it was last given and the hooks of its buttons. The window itself is drawn by host/ui;
// what the call handlers keep of each call (the technician's camera and share, the group call's people,
// the customer's camera and share) comes in through CallWindowSource. Main queue only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ControlledSession;

// A video track handed to the window. Only its identity matters here; the window draws the kinds of
// track it knows and shows the others as a tile without a picture.
using CallWindowTrack = std::shared_ptr<void>;

class CustomerCallWindow {
public:
    // One participant of a group call as the hub reports it.
    struct Person {
        int slot = 0;
        std::string name;
        bool mic = true, camera = false, speaking = false, ringing = false, hand = false, cohost = false, held = false;
        bool operator==(const Person&) const = default;
    };
    // What the technician shares into the call.
    struct Shared {
        std::string kind, title, name;
        bool operator==(const Shared&) const = default;
    };
    struct State {
        std::string name;
        std::optional<dispatch::WallTime> since;
        bool micOn = false, cameraOn = false, canCamera = false, technicianCameraOn = false;
        std::optional<std::string> problem;
        std::vector<Person> people;
        bool technicianMic = true, technicianSpeaking = false, recording = false, hand = false, cohost = false;
        std::map<std::string, std::string> reactions;
        std::optional<std::vector<Json>> polls;
        std::optional<std::string> onlyHub;
        std::optional<dispatch::WallTime> ends;
        bool micProcessing = false, canShare = false;
        std::optional<std::string> sharing;
        std::optional<Shared> shared;
        bool held = false, heldThere = false;
        std::vector<std::string> othersOnHold;
        std::optional<std::string> securityCode;
        bool operator==(const State&) const = default;
    };
    // The host's chat as the window's room shows it: the lines (name, text), the chat's title, and the
    // customer's own line sent to everybody.
    struct Room {
        std::function<std::vector<std::pair<std::string, std::string>>()> lines;
        std::function<std::string()> title;
        std::function<void(const std::string& text)> send;
    };

    virtual ~CustomerCallWindow() = default;

    // Shows the state and the tracks (the title follows the technician's name) and keeps the tracks.
    void update(State shown, CallWindowTrack technician, CallWindowTrack own, std::map<int, CallWindowTrack> slotTracks,
                CallWindowTrack share) {
        state = std::move(shown);
        lastTechnician = std::move(technician);
        lastOwn = std::move(own);
        lastSlots = std::move(slotTracks);
        lastShare = std::move(share);
        stateChanged();
    }
    void attachRoom(Room chat) {
        room = std::move(chat);
        roomAttached();
    }
    // Sized, centred when not yet visible, and brought to the front.
    virtual void show() = 0;
    virtual void close() = 0;
    // Closes the chat shown in the room.
    virtual void closeRoomChat() = 0;
    // The window numbers of the window and its chat, which a screen share leaves out.
    virtual std::set<std::uint64_t> windowNumbers() const = 0;

    State state;
    CallWindowTrack lastTechnician, lastOwn, lastShare;
    std::map<int, CallWindowTrack> lastSlots;
    Room room;
    bool closing = false;

    // The buttons.
    std::function<void()> onMute, onShare, onEnd, onResume;
    std::function<void(bool up)> onHand;
    std::function<void(const std::string& emoji)> onReact;
    std::function<void(const std::string& action, int slot)> onControl;
    std::function<void(const Json& action)> onPoll;
    std::function<void(std::map<int, int> sizes)> onView;
    std::function<void(bool on)> onCamera;
    std::function<void(const std::string& device)> onChooseCamera;
    std::function<std::optional<std::string>()> currentCamera;

protected:
    virtual void stateChanged() = 0;
    virtual void roomAttached() {}
};

// What the call handlers keep of the calls, read for the window, and what they do when the window's
// buttons are used or the last call is gone.
class CallWindowSource {
public:
    struct SessionFacts {
        bool technicianCameraOn = false, takesCamera = false, takesShare = false, heldThere = false;
        bool technicianMic = true, technicianSpeaking = false, hand = false, cohost = false, onlyHub = false;
        std::vector<CustomerCallWindow::Person> people;
        std::map<std::string, std::string> reactions;
        std::optional<std::vector<Json>> polls;
        std::optional<CustomerCallWindow::Shared> shared;
        std::optional<dispatch::WallTime> ends;
        std::optional<std::string> securityCode;
        // The technician's camera and share, and the group's cameras by slot, as the session received them.
        CallWindowTrack technicianCamera, technicianShare;
        std::map<int, CallWindowTrack> groupCameras;
    };
    struct CallFacts {
        bool customerCameraOn = false;
        bool cameraCaptures = false;  // a camera capture of the customer's exists
        CallWindowTrack ownCamera;
        std::optional<std::string> cameraProblem, shareProblem;
        // The shown title of what the customer shares; none while nothing is shared.
        std::optional<std::string> sharing;
    };

    virtual ~CallWindowSource() = default;
    virtual SessionFacts session(const ControlledSession& session) = 0;
    virtual CallFacts call() = 0;
    // The session's hold, read under its hold lock.
    virtual bool isHeld(const ControlledSession& session) = 0;

    // Sets up the chat's file sending while a call runs, takes it away when none does.
    virtual void updateChatFileSending() = 0;
    // Forgets the agreed epoch of calls without a group id, unless a successor plan is held.
    virtual void forgetLoneCallEpoch() = 0;
    // Closes and deletes the chat files still being received.
    virtual void resetChatFiles() = 0;
    // The customer's camera off for the calls; the customer's share stopped; their problem texts cleared.
    virtual void switchCameraOff() = 0;
    virtual void stopShare() = 0;
    virtual void clearProblems() = 0;
    // Connects the window's buttons (all but the microphone's) to the call handlers.
    virtual void connect(CustomerCallWindow& window) = 0;
};

}  // namespace kn
