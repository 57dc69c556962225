#pragma once
// The health panels of the session's tool windows: the session's own (it asks the remote computer for
// fresh values each time it is shown and on "Refresh") and the reported one of a saved computer
// outside a session, drawn from the values its health check holds.

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "viewer/toolbar/device_health.h"

class QPushButton;
class QVBoxLayout;

namespace kn {

class ViewerController;

class SessionHealthPanel : public QWidget {
public:
    SessionHealthPanel(std::weak_ptr<ViewerController> viewer, std::function<void()> close, QWidget* parent = nullptr);
    void refresh();
    QPushButton* button(const QString& title) const;
    QStringList texts() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ask();
    std::weak_ptr<ViewerController> viewer_;
    QWidget* body_;
    QVBoxLayout* bodyStack_;
};

// What a saved computer's health check shows: its values as last reported, the step under way, why the
// last refresh failed and how long ago the values were reported.
struct ReportedHealth {
    std::string title;
    std::optional<DeviceHealth> health;
    std::optional<std::string> progress;
    std::optional<std::string> problem;
    std::optional<std::string> ageText;
    std::function<void()> refresh;  // none: "Refresh" does nothing
};

class ReportedHealthPanel : public QWidget {
public:
    ReportedHealthPanel(ReportedHealth check, std::function<void()> close, QWidget* parent = nullptr);
    // Redraws with the check's new values.
    void update(ReportedHealth check);
    QPushButton* button(const QString& title) const;
    QStringList texts() const;

private:
    ReportedHealth check_;
    QWidget* body_;
    QVBoxLayout* bodyStack_;
    QPushButton* refresh_;
};

}  // namespace kn
