#pragma once
// The session's tool panels for the customer's network: the private network panel (its content from
// VPNPanel, redrawn on every change of the viewer's private network or remote facts) and the tunnels
// panel, which only hosts the tunnels sheet of the part that owns the tunnels.

#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QPushButton;

namespace kn {

class ViewerController;

class SessionVPNPanel : public QWidget {
public:
    // `close` closes the tool window holding the panel; `hidesWindow` says the session has no screen
    // window. Showing the panel starts an idle private network.
    SessionVPNPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close, bool hidesWindow,
                    QWidget* parent = nullptr);
    void refresh();
    QPushButton* button(const QString& title) const;
    // The texts shown in order (status, rows, note), for tests.
    QStringList texts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::weak_ptr<ViewerController> viewer_;
    std::function<void()> close_;
    bool hidesWindow_;
    QWidget* status_;
    QWidget* content_;
    QWidget* buttons_;
    QVBoxLayout* contentStack_;
};

class SessionTunnelsPanel : public QWidget {
public:
    // `sheet` makes the tunnels sheet for the viewer and the close action; none: the panel stays empty.
    using SheetMaker = std::function<QWidget*(std::weak_ptr<ViewerController>, std::function<void()> close, QWidget* parent)>;
    SessionTunnelsPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close, const SheetMaker& sheet,
                        QWidget* parent = nullptr);
};

}  // namespace kn
