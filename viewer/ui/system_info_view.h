#pragma once
// The remote computer's details in a floating panel of the session: the host's sections under tabs,
// the problems it found, and "Copy All" for a ticket. Reads the viewer live; asks the host once when
// opened and on "Refresh".

#include <QWidget>
#include <memory>
#include <string>

#include "viewer/toolbar/system_info_panel.h"

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace kn {

class ViewerController;

class SystemInfoView : public QWidget {
public:
    SystemInfoView(std::weak_ptr<ViewerController> viewer, QWidget* parent);
    void refresh();
    const SystemInfoPanel& panel() const { return panel_; }
    QPushButton* copyButton() const { return copy_; }
    QToolButton* refreshButton() const { return refresh_; }
    void chooseTab(const std::string& tab);

private:
    void fillContent();

    std::weak_ptr<ViewerController> viewer_;
    SystemInfoPanel panel_;
    QWidget* tabs_;
    QHBoxLayout* tabRow_;
    QStackedWidget* area_;
    QScrollArea* scroll_;
    QLabel* loadingMore_;
    QToolButton* refresh_;
    QPushButton* copy_;
};

}  // namespace kn
