#pragma once
// The small views over and beside the picture: the unlock bar and the notice banner (both floating
// over the picture, following its size) and the monitor picker of the toolbar with its panel.

#include <QWidget>
#include <memory>

#include "viewer/toolbar/monitor_map.h"
#include "viewer/toolbar/session_sheets.h"
#include "viewer/toolbar/toolbar_hooks.h"

class QLabel;
class QPushButton;
class QToolButton;
class QHBoxLayout;

namespace kn {

class ViewerController;

// A capsule over the picture's top (the unlock bar) or bottom (the notice banner).
class UnlockBarView : public QWidget {
public:
    UnlockBarView(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks, QWidget* host);
    void refresh();
    UnlockBar& model() { return model_; }
    QPushButton* typeButton() const { return type_; }
    QToolButton* hideButton() const { return hide_; }
    QLabel* textLabel() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void place();
    std::shared_ptr<ToolbarHooks> hooks_;
    UnlockBar model_;
    QLabel* symbol_;
    QLabel* text_;
    QPushButton* type_;
    QToolButton* hide_;
};

class NoticeBannerView : public QWidget {
public:
    NoticeBannerView(std::weak_ptr<ViewerController> viewer, QWidget* host);
    void refresh();
    QLabel* textLabel() const { return text_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void place();
    std::weak_ptr<ViewerController> viewer_;
    QLabel* text_;
};

// "Screen hidden": a black backdrop over the whole picture with a card in its middle, while the
// session is connected and the remote user hides the screen to type something private.
class PrivacyNoticeView : public QWidget {
public:
    PrivacyNoticeView(std::weak_ptr<ViewerController> viewer, QWidget* host);
    void refresh();
    QWidget* card() const { return card_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    std::weak_ptr<ViewerController> viewer_;
    QWidget* card_;
};

// The toolbar's monitor part: a number per monitor and one for all, and a button opening the panel.
class MonitorPickerView : public QWidget {
public:
    MonitorPickerView(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks,
                      QWidget* parent = nullptr);
    void refresh();
    // Opens the panel: the map, the rows, the combined view and the link.
    QWidget* openPanel();
    QWidget* panel() const { return panel_; }

private:
    std::vector<MonitorDescription> monitors() const;
    std::weak_ptr<ViewerController> viewer_;
    std::shared_ptr<ToolbarHooks> hooks_;
    QHBoxLayout* segments_;
    QToolButton* more_;
    QWidget* panel_ = nullptr;
};

}  // namespace kn
