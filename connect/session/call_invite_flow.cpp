#include "connect/session/call_invite_flow.h"

#include <cmath>

#include "account/account_api.h"
#include "connect/session/connect_link.h"
#include "platform/log/log.h"
#include "platform/text/format.h"

namespace kn::ConnectLink {

namespace {

using namespace std::chrono_literals;

void linkLine(const std::string& sentence) { log::write("link", sentence); }

dispatch::WallTime wallAt(double seconds) {
    return dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

double wallSeconds(dispatch::WallTime t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

}  // namespace

std::string meetingDateText(const MeetingInfo& meeting, const std::string& locale, const std::string& timeZone) {
    const auto start = wallAt(meeting.start);
    const auto end = start + std::chrono::minutes(meeting.duration);
    return text::formatDateSkeleton(start, "EEEEdMMMM", locale, timeZone) + ", " +
           text::formatDate(start, text::DateStyle::none, text::DateStyle::short_, locale, timeZone) + "–" +
           text::formatDate(end, text::DateStyle::none, text::DateStyle::short_, locale, timeZone);
}

std::pair<std::string, std::string> meetingEndedTexts(const MeetingInfo& meeting) {
    if (meeting.status == "cancelled")
        return {"“" + meeting.title + "” was cancelled", "The organizer cancelled this meeting."};
    return {"“" + meeting.title + "” is over", "Its time has passed. Ask whoever invited you for a new link."};
}

// ---- The waiting window ----

MeetingWait::MeetingWait(InviteServices& services, MeetingInfo meeting, std::string invite, std::string linked,
                         std::optional<std::string> staleHub, std::function<void(const std::string&)> then)
    : services_(services),
      meeting_(std::move(meeting)),
      invite_(std::move(invite)),
      linked_(std::move(linked)),
      staleHub_(std::move(staleHub)),
      then_(std::move(then)),
      since_(dispatch::wallNow()) {}

std::string MeetingWait::text() const {
    return "“" + meeting_.title + "” is planned for " + meetingDateText(meeting_, services_.locale, services_.timeZone) +
           ". Kestrelon joins as soon as " + meeting_.organizer + " starts it – leave this window open.";
}

void MeetingWait::show() {
    if (services_.showWait) services_.showWait(*this);
    shown_ = true;
    every = 10;
    schedule();
}

void MeetingWait::schedule() {
    if (timer_) timer_->cancel();
    const double away = meeting_.start - wallSeconds(dispatch::wallNow());
    const double interval = away > 600 && every <= 60 ? 60 : every;
    std::weak_ptr<MeetingWait> weak = weak_from_this();
    timer_ = dispatch::mainQueue().asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(interval)),
                                              [weak] {
                                                  if (auto w = weak.lock()) w->poll();
                                              });
}

void MeetingWait::poll() {
    std::weak_ptr<MeetingWait> weak = weak_from_this();
    auto done = [weak](std::optional<std::string> body) {
        if (auto w = weak.lock()) w->answered(body ? readInviteHubAnswer(*body) : InviteAnswer{});
    };
    const Json request{{"a", "invite_hub"}, {"token", invite_}, {"hub", linked_}};
    if (!services_.postAPI || !services_.postAPI(request, done))
        dispatch::mainQueue().async([weak] {
            if (auto w = weak.lock()) w->answered(InviteAnswer{});
        });
}

void MeetingWait::answered(const InviteAnswer& answer) {
    if (!timer_) return;  // stopped
    if (answer.meeting && answer.meeting->status == "cancelled") {
        auto texts = meetingEndedTexts(*answer.meeting);
        stop();
        if (services_.showAlert) services_.showAlert(texts.first, texts.second);
        return;
    }
    if (answer.hub) {
        if (staleHub_ && wallSeconds(dispatch::wallNow()) - wallSeconds(since_) < kStaleSeconds) return schedule();
        linkLine("the meeting started at " + *answer.hub);
        auto then = then_;
        stop();
        if (then) then(*answer.hub);
        return;
    }
    schedule();
}

void MeetingWait::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    if (shown_ && services_.closeWait) services_.closeWait(*this);
    shown_ = false;
    if (onStop) onStop(*this);
}

void MeetingWait::windowWillClose() {
    if (timer_) timer_->cancel();
    timer_.reset();
    shown_ = false;
    if (onStop) onStop(*this);
}

// ---- Invitations ----

Invites::~Invites() {
    if (current_) current_->onStop = nullptr;
}

TechnicianProfile Invites::profile() const {
    if (services_.defaultProfile) return services_.defaultProfile();
    TechnicianProfile p;
    p.name = services_.fullName ? services_.fullName() : std::string();
    return p;
}

void Invites::registerCallInvite(const std::string& token, const InviteOf& invite) {
    if (!services_.setInvite || !services_.hostID || !services_.hostID()) return;
    std::string origin = invite.origin.empty() ? services_.hostID().value_or("") : invite.origin;
    services_.setInvite(token, invite.secret.value_or(""), static_cast<std::int64_t>(std::trunc(invite.expires)), origin);
}

void Invites::joinCallInvite(const std::string& url) {
    auto invite = readCallInvite(url, services_.webBase);
    if (!invite || !services_.hostID || !services_.hostID()) {
        linkLine("an invite that can't be used here");
        return;
    }
    if (services_.countFeature) services_.countFeature("call_joined_by_link");
    lookUpInvite(invite->invite, invite->hub, [this, invite = *invite](InviteAnswer answer) { askToJoin(invite, answer); });
}

void Invites::lookUpInvite(const std::string& token, const std::string& hub, std::function<void(InviteAnswer)> done) {
    const Json request{{"a", "invite_hub"}, {"token", token}, {"hub", hub}};
    auto read = [done](std::optional<std::string> body) { done(body ? readInviteHubAnswer(*body) : InviteAnswer{}); };
    if (!services_.postAPI || !services_.postAPI(request, read)) done(InviteAnswer{});
}

void Invites::askToJoin(const CallInvite& invite, const InviteAnswer& answer) {
    const double now = wallSeconds(dispatch::wallNow());
    if (answer.meeting && !answer.hub && (answer.meeting->status == "cancelled" || answer.meeting->isOver(now))) {
        auto texts = meetingEndedTexts(*answer.meeting);
        if (services_.showAlert) services_.showAlert(texts.first, texts.second);
        return;
    }
    JoinAlert alert;
    if (answer.meeting) {
        alert.message = "Join “" + answer.meeting->title + "”";
        alert.information = answer.meeting->organizer + " invites you – " +
                            meetingDateText(*answer.meeting, services_.locale, services_.timeZone) +
                            ". Your microphone goes on once you are in.";
    } else {
        alert.message = "Join the Call";
        alert.information = "Computer " + groupedID(invite.hub) +
                            " lets you into its call. Your microphone goes on once you are in.";
    }
    if (invite.passcode.empty()) {
        alert.information += "\n\nEnter the passcode of the call:";
        alert.askPasscode = true;
    }
    if (!services_.askToJoin) return;
    services_.askToJoin(alert, [this, invite, answer](bool join, std::string typed) {
        if (!join) return;
        joinOrWait(invite, answer, invite.passcode.empty() ? digitsOnly(typed) : invite.passcode);
    });
}

void Invites::rememberMeeting(const std::string& token, const Kept& kept) { meetings_.try_emplace(token, kept); }

void Invites::startWait(std::shared_ptr<MeetingWait> wait) {
    if (current_) current_->stop();
    wait->onStop = [this](const MeetingWait& w) {
        if (current_.get() == &w) {
            auto keep = std::move(current_);  // the wait may be running its own stop
            dispatch::mainQueue().async([keep] {});
        }
    };
    current_ = wait;
    wait->show();
}

void Invites::joinOrWait(const CallInvite& invite, const InviteAnswer& answer, const std::string& passcode) {
    if (answer.meeting && !answer.hub) {
        rememberMeeting(invite.invite, {*answer.meeting, invite.hub, passcode, 0});
        auto profile = this->profile();
        auto token = invite.invite;
        startWait(std::make_shared<MeetingWait>(services_, *answer.meeting, invite.invite, invite.hub, std::nullopt,
                                                [this, token, passcode, profile](const std::string& hub) {
                                                    joinCall(hub, token, passcode, profile);
                                                }));
        return;
    }
    const std::string hub = answer.hub.value_or(invite.hub);
    if (hub != invite.hub) linkLine("the call moved on to " + hub);
    if (answer.meeting) rememberMeeting(invite.invite, {*answer.meeting, invite.hub, passcode, 0});
    joinCall(hub, invite.invite, passcode, profile());
}

void Invites::joinCall(const std::string& hub, const std::string& token, const std::string& passcode,
                       const TechnicianProfile& profile, bool meeting) {
    if (!services_.hostID) return;
    auto own = services_.hostID();
    if (!own) return;
    const std::string pass = services_.makeGroupPass ? services_.makeGroupPass(hub) : std::string();
    linkLine(meeting ? "asking " + hub + " to be let into the meeting" : "asking " + hub + " to be let into its call");
    if (!services_.connect) return;
    ConnectRequestArgs request;
    request.id = hub;
    request.profile = profile;
    request.mode = ViewerController::Mode::screen;
    request.resumeToken = makeJoinToken({token, passcode, pass, *own});
    request.call = true;
    services_.connect(std::move(request));
}

void Invites::followMovedCall(const std::string& resumeToken, const std::string& newHub) {
    auto token = readJoinToken(resumeToken);
    if (!token || newHub.size() != 9) return;
    if (services_.hostID && services_.hostID() == newHub) return;
    if (!services_.connect) return;
    int& joins = movedJoins_[token->invite];
    ++joins;
    if (joins < kMostMovedJoins) {
        joinCall(newHub, token->invite, token->passcode, profile());
        return;
    }
    linkLine("the invite was sent on too often – given up");
}

bool Invites::waitForMeetingAgain(const std::string& resumeToken) {
    auto token = readJoinToken(resumeToken);
    if (!token) return false;
    auto it = meetings_.find(token->invite);
    if (it == meetings_.end() || it->second.waits > kMostWaits) return false;
    auto& kept = it->second;
    if (kept.meeting.isOver(wallSeconds(dispatch::wallNow())) || kept.meeting.status == "cancelled") return false;
    if (!services_.connect) return false;
    ++kept.waits;
    linkLine("the meeting's call isn't there (" + std::to_string(kept.waits) + ") – waiting for it again");
    auto invite = token->invite;
    auto passcode = kept.passcode;
    startWait(std::make_shared<MeetingWait>(services_, kept.meeting, invite, kept.hub, std::string("any"),
                                            [this, invite, passcode](const std::string& hub) {
                                                joinCall(hub, invite, passcode, profile(), true);
                                            }));
    return true;
}

}  // namespace kn::ConnectLink
