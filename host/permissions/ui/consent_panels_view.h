#pragma once
// The consent panels of this computer as the host controller asks for them: one window at a time.

#include <QPointer>
#include <memory>

#include "host/controller/consent_panels.h"
#include "host/permissions/consent_panel.h"

namespace kn::ui {

class ConsentWindow;

class ConsentPanelsView : public ConsentPanels {
public:
    // What a call's ring needs; absent closures ring nothing.
    struct Sound {
        std::function<bool()> startRing;
        std::function<void()> stopRing;
        std::function<void()> declareUserActivity;
    };
    explicit ConsentPanelsView(const UserDefaults& defaults, Sound sound = {});
    // This computer's ring (the theme's incoming-call sound, again and again until answered) and the
    // display woken while the request waits.
    static Sound systemSound();
    ~ConsentPanelsView() override;

    void show(const Request& request, const SessionPermissions& start, std::function<void(Choice)> done) override;
    void close(Answer answer) override;

    // For what needs more than the controller's request (a call's state) and for tests.
    void showPanel(ConsentPanel::Request request, const SessionPermissions& start, std::function<void(Choice)> done);
    ConsentPanel* current() const { return panel_.get(); }
    ConsentWindow* window() const;

private:
    const UserDefaults& defaults_;
    Sound sound_;
    std::unique_ptr<ConsentPanel> panel_;
    QPointer<ConsentWindow> window_;
};

}  // namespace kn::ui
