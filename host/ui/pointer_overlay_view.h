#pragma once
// The pointers of technicians who may only watch, on this computer's screen: a small arrow with the
// technician's name beside it, one window per session that lets every click through, and a ring that
// marks a click for a moment. Main thread.

#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "host/dispatch/technician_pointer.h"

namespace kn::ui {

class PointerOverlayView : public hostside::PointerOverlay {
public:
    PointerOverlayView() = default;
    ~PointerOverlayView() override;

    void move(const std::string& sessionID, const std::string& label, display::Point point) override;
    void click(const std::string& sessionID) override;
    void hide(const std::string& sessionID) override;
    void remove(const std::string& sessionID) override;

    // The session's pointer window (tests).
    QWidget* window(const std::string& sessionID) const;

    // Where the arrow's tip sits in its window.
    static constexpr int kTipX = 4, kTipY = 4;
    // How long a click stays marked.
    static constexpr int kClickMillis = 400;

private:
    std::map<std::string, QPointer<QWidget>> windows_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn::ui
