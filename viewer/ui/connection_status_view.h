#pragma once
// The card laid over the remote picture while the session is not running. It draws the model's look
// and hands its buttons and the typed password to the model; it follows its host widget's size.

#include <QWidget>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "viewer/toolbar/connection_status.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QProgressBar;
class QFrame;

namespace kn {

class ConnectionStatusView : public QWidget {
public:
    // Lays itself over `host` (the picture) and covers it as it resizes.
    ConnectionStatusView(std::weak_ptr<ViewerController> viewer, QWidget* host);

    ConnectionStatus& model() { return model_; }
    // Reads the model again: visibility, texts and controls; starts or stops the waiting clock.
    void refresh();

    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    QLineEdit* waitingPassword() const { return waitingPassword_; }
    QLineEdit* endedPassword() const { return endedPassword_; }
    QPushButton* button(const QString& text) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ConnectionStatus model_;
    QFrame* card_;
    QProgressBar* spinner_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* elapsed_;
    QWidget* offer_;
    QLineEdit* waitingPassword_;
    QPushButton* waitingConnect_;
    QPushButton* cancel_;
    QLineEdit* endedPassword_;
    QPushButton* close_;
    QPushButton* askToAccept_;
    QPushButton* connect_;
    QPushButton* reconnect_;
    double backdrop_ = 0;
    dispatch::RepeatingTimer clock_;
};

}  // namespace kn
