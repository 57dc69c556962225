#pragma once
// A recording stand-in for the host controller's call side in the call tests.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dispatch/call_host.h"

namespace kn::testing {

struct NamedTrack : CallVideoTrack {
    explicit NamedTrack(std::string n) : name(std::move(n)) {}
    std::string name;
};

inline std::string trackName(const CallTrack& track) {
    auto* named = dynamic_cast<NamedTrack*>(track.get());
    return named ? named->name : std::string("none");
}

struct FakeCamera : hostside::CallCamera {
    CallTrack own = std::make_shared<NamedTrack>("camera");
    std::optional<std::string> device;
    std::function<void(std::optional<std::string>)> pending;
    int stops = 0;
    CallTrack track() const override { return own; }
    std::optional<std::string> deviceID() const override { return device; }
    void start(std::optional<std::string> d, std::function<void(std::optional<std::string>)> done) override {
        device = d.value_or("default");
        pending = std::move(done);
    }
    void stop() override { ++stops; }
};

struct FakeShare : hostside::CallShare {
    CallTrack own = std::make_shared<NamedTrack>("share");
    std::function<void(std::optional<std::string>)> pending;
    std::set<std::uint64_t> leftOut;
    int starts = 0, stops = 0;
    CallTrack track() const override { return own; }
    void start(const hostside::ShareCandidate&, std::set<std::uint64_t> excluded, std::function<void(std::optional<std::string>)> done) override {
        ++starts;
        leftOut = std::move(excluded);
        pending = std::move(done);
    }
    void stop() override { ++stops; }
};

struct FakeCallHost : CallHost {
    std::vector<std::shared_ptr<ControlledSession>> list;
    std::set<const ControlledSession*> closedInput;  // sessions whose input channel is not open yet
    bool inputOpen(const ControlledSession& s) override { return !closedInput.contains(&s); }
    std::map<const ControlledSession*, CallLink> links;
    std::vector<std::string> events;  // what the controller was asked, in order
    std::map<const ControlledSession*, std::string> cameraSender, shareSender;
    std::shared_ptr<FakeCamera> camera = std::make_shared<FakeCamera>();
    std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
    std::optional<bool> cameraGranted = true;
    bool recordingAllowed = true, windowOpen = true, sessionManager = true, forbidsMic = false, battery = false;
    double upLimit = 0;
    std::vector<CarriedGroupCall> carried;
    std::function<void(std::optional<hostside::ShareCandidate>)> picker;
    std::function<void()> noteStop;
    std::optional<std::string> note;
    std::function<void(const std::string&, const std::string&)> chatSender;
    std::vector<std::function<void(bool)>> probes;
    std::vector<std::function<void()>> takeovers;
    std::vector<HubPlan> plansTaken;
    std::weak_ptr<ControlledSession> successor;
    std::optional<std::string> successorToken;
    std::vector<std::string> counted;
    int refreshes = 0;

    std::vector<std::shared_ptr<ControlledSession>> sessions() override { return list; }
    CallLink link(const ControlledSession& s) override { return links[&s]; }
    void endSession(const std::shared_ptr<ControlledSession>& s, std::optional<std::string> reason) override {
        events.push_back("end " + s->id + (reason ? " " + *reason : ""));
        std::erase(list, s);
    }
    void switchTo(const std::shared_ptr<ControlledSession>& s) override { events.push_back("switch " + s->id); }
    void callBecameGroup(const std::shared_ptr<ControlledSession>& s) override { s->groupAgreed = true; }
    void setCameraSender(ControlledSession& s, CallTrack t) override { cameraSender[&s] = trackName(t); }
    void setShareSender(ControlledSession& s, CallTrack t) override { shareSender[&s] = trackName(t); }
    void refreshCallWindow() override { ++refreshes; }
    bool callWindowOpen() override { return windowOpen; }
    void cameraAccess(std::function<void(bool)> answer) override {
        events.push_back("camera access");
        if (cameraGranted) answer(*cameraGranted);
    }
    std::shared_ptr<hostside::CallCamera> makeCamera(const std::string& identifier) override {
        events.push_back("camera " + identifier.substr(0, 7));
        return camera;
    }
    CallTrack scaledCamera(const CallTrack& from, int width, int cap) override {
        return std::make_shared<NamedTrack>(trackName(from) + "@" + std::to_string(std::min(width, cap)));
    }
    bool screenRecordingAllowed() override { return recordingAllowed; }
    std::shared_ptr<hostside::CallShare> makeShare() override { return share; }
    void showSharePicker(std::set<std::uint64_t>, std::function<void(std::optional<hostside::ShareCandidate>)> picked) override {
        picker = std::move(picked);
    }
    void showSharingNote(const std::string& text, std::function<void()> onStop) override {
        note = text;
        noteStop = std::move(onStop);
    }
    void hideSharingNote() override { note.reset(); }
    std::set<std::uint64_t> callWindows() override { return {7, 9}; }
    bool chatSendsFiles() override { return bool(chatSender); }
    void setChatFileSender(std::function<void(const std::string&, const std::string&)> send) override { chatSender = std::move(send); }
    std::string chatName() override { return "Customer"; }
    void sendChatFile(const std::shared_ptr<ControlledSession>& s, const std::string& id, const std::string&, const Json& extra) override {
        events.push_back("file " + id + " to " + s->id + " " + extra.dump());
    }
    bool hasSessionManager() override { return sessionManager; }
    std::vector<CarriedGroupCall> groupCalls() override { return carried; }
    void noteCallHub(const std::string& call, const std::string& hub) override { events.push_back("hub of " + call + " " + hub); }
    void letGoToNewerHub(const std::string& call, int epoch, const std::string& tech, const std::string& hub) override {
        events.push_back("let go " + call + " " + std::to_string(epoch) + " " + tech + " " + hub);
    }
    void takeOverCall(const HubPlan& plan, int epoch, bool hubLost, std::function<void()> done) override {
        events.push_back("take over " + std::to_string(epoch) + (hubLost ? " lost" : " asked"));
        plansTaken.push_back(plan);
        takeovers.push_back(std::move(done));
    }
    std::shared_ptr<ControlledSession> successorOf() override { return successor.lock(); }
    void setSuccessor(const std::shared_ptr<ControlledSession>& s, std::optional<std::string> token) override {
        successor = s;
        successorToken = std::move(token);
    }
    void setSuccessorToken(std::optional<std::string> token) override { successorToken = std::move(token); }
    void dropSuccessorRole(const std::string& reason) override {
        successor.reset();
        successorToken.reset();
        events.push_back("drop successor (" + reason + ")");
    }
    void hubQuietResult(bool answered) override { events.push_back(std::string("quiet result ") + (answered ? "yes" : "no")); }
    void probeServer(dispatch::Duration, std::function<void(bool)> done) override {
        events.push_back("probe");
        probes.push_back(std::move(done));
    }
    void countCallStat(const std::string& name) override { counted.push_back(name); }
    void countFeature(const std::string& name) override { counted.push_back(name); }
    bool microphoneForbidden() override { return forbidsMic; }
    double dataLimitUp() override { return upLimit; }
    bool onBatteryPower() override { return battery; }
    void measureLink(const std::shared_ptr<ControlledSession>&, HubFacts facts, std::function<void(HubFacts)> done) override {
        facts.rtt = 12;
        done(facts);
    }
    void backupPreparePlan(const HubPlan& plan) override { events.push_back("backup plan " + std::to_string(plan.people.size())); }
    void backupHandle(const Json&, bool sendsVoice) override { events.push_back(std::string("backup ") + (sendsVoice ? "voice" : "listen")); }
    void backupStop() override { events.push_back("backup stop"); }

    std::string takeEvents() {
        std::string out;
        for (auto& e : events) out += (out.empty() ? "" : "; ") + e;
        events.clear();
        return out;
    }
};

}  // namespace kn::testing
