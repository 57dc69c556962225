#pragma once
// The covers over the wallpaper: while a technician asks that the wallpaper stay out of the picture, one
// plain dark window per monitor sits at the desktop's level, under every other window, and lets every
// click through. A monitor added, removed or resized while they are up rebuilds them. Main thread only.

#include <QPointer>
#include <QWidget>
#include <cstddef>
#include <vector>

namespace kn::ui {

class DesktopCover {
public:
    // The process's covers (there is one wallpaper per X display).
    static DesktopCover& shared();

    // (Re)makes one cover per monitor and logs how many.
    void cover();
    // Takes every cover down.
    void uncover();
    // A monitor changed: rebuilds the covers while they are up, else nothing.
    void coverAgain();

    std::size_t count() const { return covers_.size(); }
    std::vector<QWidget*> windows() const;

private:
    void watchScreens();

    std::vector<QPointer<QWidget>> covers_;
    bool watching_ = false;
};

}  // namespace kn::ui
