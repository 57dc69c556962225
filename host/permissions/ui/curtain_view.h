#pragma once
// What the curtain shows on each screen: the privacy text, or the lock message with the unlock area.

#include <QWidget>
#include <memory>

#include "host/permissions/privacy_curtain.h"

class QLabel;

namespace kn::ui {

// The unlock area of a locked screen: the two lines, or the password panel once three Escapes opened it.
class LockArea : public QWidget {
public:
    LockArea(std::shared_ptr<LockPrompt> prompt, const std::string& technician, QWidget* parent = nullptr);
    void refresh();

private:
    std::shared_ptr<LockPrompt> prompt_;
    QWidget *hiddenPart_, *panel_;
    QLabel *dots_, *status_;
};

class CurtainView : public QWidget {
public:
    CurtainView(const std::string& technician, const std::optional<std::string>& message,
                std::shared_ptr<LockPrompt> prompt, QWidget* parent = nullptr);
};

// A curtain window on one screen: frameless, above the others, on every workspace, letting clicks
// through, transparent until revealed.
class CurtainWindow final : public QWidget, public PrivacyCurtain::Window {
public:
    CurtainWindow(QScreen* screen, const std::string& technician, const std::optional<std::string>& message,
                  std::shared_ptr<LockPrompt> prompt);
    std::int64_t number() const override { return static_cast<std::int64_t>(const_cast<CurtainWindow*>(this)->winId()); }
    bool isVisible() const override { return QWidget::isVisible(); }
    void reveal() override { setWindowOpacity(1.0); }
    void close() override;
};

// One curtain window per screen of the desktop, in the screens' order.
PrivacyCurtain::MakeWindows curtainWindows();

}  // namespace kn::ui
