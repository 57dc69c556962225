#pragma once
// The customer's call window on this computer's screen: who calls and since when, what the call shows
// (hold, problems, shares, the group's people) with the buttons for the microphone, the camera, the
// share, the hand, taking a held call back and ending it, and the host's chat as the call's room.
// Main thread.

#include <QPointer>
#include <QWidget>

#include "host/controller/call_window.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace kn::ui {

class CallWindowView final : public CustomerCallWindow {
public:
    CallWindowView();
    ~CallWindowView() override;

    void show() override;
    void close() override;
    void closeRoomChat() override;
    std::set<std::uint64_t> windowNumbers() const override;

    QWidget* widget() const { return window_; }
    // The text of a share the technician announced: "Ana is sharing “Notes”" or "Ana is sharing their
    // screen".
    static std::string sharingText(const Shared& shared, const std::string& fallbackName);

protected:
    void stateChanged() override;
    void roomAttached() override;

private:
    void showDuration();
    void showRoom();

    QPointer<QWidget> window_;
    QLabel *name_ = nullptr, *detail_ = nullptr, *notes_ = nullptr, *problem_ = nullptr;
    QListWidget* people_ = nullptr;
    QPushButton *mute_ = nullptr, *camera_ = nullptr, *share_ = nullptr, *hand_ = nullptr, *resume_ = nullptr, *end_ = nullptr;
    QWidget* roomBox_ = nullptr;
    QListWidget* chat_ = nullptr;
    QLineEdit* line_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace kn::ui
