#include "app/mainwindow/connect_model.h"

#include <chrono>

#include "account/account_api.h"
#include "app/mainwindow/connect_rules.h"
#include "connect/signaling_client.h"
#include "platform/text/text.h"

namespace kn {
namespace {

std::string trimmedText(const std::string& s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

constexpr auto kProbeGuard = std::chrono::milliseconds(1500);

}  // namespace

ConnectModel::ConnectModel(SessionStarter& starter) : starter_(starter) {}

ConnectModel::~ConnectModel() {
    *alive_ = false;
    probeReset_.cancel();
}

bool ConnectModel::canConnect() const { return kn::canConnect(remoteID_, probing_); }

void ConnectModel::changed() {
    if (onChange) onChange();
}

void ConnectModel::setRemoteID(const std::string& text) {
    remoteID_ = text;
    if (!text.empty() && warmUp) warmUp();
    std::string u = trimmedText(text);
    if (u.find("://") != std::string::npos && clipboardText) {
        // Only a pasted link opens at once; the same link typed by hand stays in the field.
        auto pasted = clipboardText();
        if (pasted && trimmedText(*pasted) == u && isLink && isLink(u)) {
            remoteID_.clear();
            changed();
            if (handleLink) handleLink(u);
            return;
        }
    }
    remoteID_ = tidiedEntry(text);
    changed();
}

void ConnectModel::connect(ConnectMode mode, bool call, bool video) {
    auto endpoint = lanEndpoint(remoteID_);
    if (!endpoint) {
        std::string digits = digitsOnly(remoteID_);
        if (text::codePoints(digits).size() != 9) {
            error_ = "The ID has 9 digits.";
        } else if (starter_.isOwnID(digits)) {
            error_ = "That's this computer's own ID – it can't connect to itself.";
        } else {
            error_.clear();
            changed();
            starter_.connect({digits, profileID, mode, starter_.savedPassword(digits), call, video});
            return;
        }
        changed();
        return;
    }
    error_.clear();
    probing_ = true;
    changed();
    std::weak_ptr<bool> alive = alive_;
    probeReset_ = dispatch::mainQueue().asyncAfter(kProbeGuard, [this, alive] {
        if (alive.expired()) return;
        probing_ = false;
        changed();
    });
    auto profile = profileID;
    starter_.probe(*endpoint, [this, alive, endpoint = *endpoint, profile, mode, call,
                               video](std::expected<SessionStarter::Probed, std::string> result) {
        if (alive.expired()) return;
        if (!result) {
            error_ = result.error();
            changed();
            return;
        }
        starter_.connectInLAN({endpoint, result->id, result->name, profile, mode, call, video});
    });
}

void ConnectModel::submit() {
    if (canConnect()) connect(ConnectMode::screen);
}

void ConnectModel::takeRequest(const std::string& id, std::optional<std::string> profile) {
    remoteID_ = groupedID(id);
    error_.clear();
    if (profile) profileID = std::move(profile);
    changed();
}

}  // namespace kn
