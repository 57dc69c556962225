#pragma once
// The window that waits for a meeting that has not started: the meeting's title as its title, what is
// waited for, a busy indicator and Cancel (also Escape). Cancel stops the wait; the close button stops
// its polls without joining.

#include <QPointer>
#include <QWidget>

#include "connect/session/call_invite_flow.h"

namespace kn {

class MeetingWaitWindow final : public QWidget {
public:
    // Shows the window for the wait (its services' showWait); the wait lives on in the invites.
    static void showFor(ConnectLink::MeetingWait& wait);
    // Closes the window of the wait (its services' closeWait).
    static void closeFor(ConnectLink::MeetingWait& wait);
    static MeetingWaitWindow* of(const ConnectLink::MeetingWait& wait);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit MeetingWaitWindow(std::weak_ptr<ConnectLink::MeetingWait> wait);
    std::weak_ptr<ConnectLink::MeetingWait> wait_;
    bool closing_ = false;
};

}  // namespace kn
