#include "host/permissions/privacy_curtain.h"

#include <fmt/format.h>

#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

PrivacyCurtain::PrivacyCurtain(MakeWindows makeWindows, Capture capture)
    : makeWindows_(std::move(makeWindows)), capture_(std::move(capture)) {}

PrivacyCurtain::~PrivacyCurtain() {
    if (!windows_) return;
    for (auto& w : *windows_) {
        if (capture_.unhide) capture_.unhide(w->number());
        w->close();
    }
}

void PrivacyCurtain::show(const std::string& technician, const std::optional<std::string>& message,
                          std::shared_ptr<LockPrompt> prompt) {
    hide();
    auto set = std::make_shared<Set>(makeWindows_ ? makeWindows_(technician, message, prompt) : Set{});
    for (auto& w : *set)
        if (capture_.hide) capture_.hide(w->number());
    windows_ = set;
    log::write("host", fmt::format("privacy curtain on {} screen(s)", set->size()));
    // The windows turn opaque once, when the captures leave them out or after a second at the latest.
    auto revealed = std::make_shared<bool>(false);
    auto reveal = [weak = std::weak_ptr<Set>(set), revealed] {
        if (std::exchange(*revealed, true)) return;
        if (auto windows = weak.lock())
            for (auto& w : *windows)
                if (w->isVisible()) w->reveal();
    };
    if (capture_.refresh) capture_.refresh(reveal);
    else reveal();
    dispatch::mainQueue().asyncAfter(1s, reveal);
}

void PrivacyCurtain::hide() {
    if (!windows_ || windows_->empty()) {
        windows_.reset();
        return;
    }
    std::vector<std::int64_t> numbers;
    for (auto& w : *windows_) {
        numbers.push_back(w->number());
        w->close();
    }
    windows_.reset();
    // The captures keep leaving the old windows out for one more second, while they go.
    dispatch::mainQueue().asyncAfter(1s, [unhide = capture_.unhide, numbers] {
        if (unhide)
            for (auto n : numbers) unhide(n);
    });
}

}  // namespace kn
