#pragma once
// A diagnostic layer over the picture: fading marks of the tiles the codec decoder just updated and a
// box of counts in the lower left corner. Redraws 30 times a second while shown; mouse events pass
// through it.

#include <QTimer>
#include <QWidget>

#include "picture/overlay/tile_update_stats.h"

namespace kn {

class TileUpdateOverlay : public QWidget {
public:
    explicit TileUpdateOverlay(QWidget* parent = nullptr);

    // The decoder's hook (main thread).
    void add(const std::vector<ScreenCodec::TileUpdate>& updates, std::int64_t width, std::int64_t height);
    TileUpdateStats& stats() { return stats_; }

    // The media clock (the dispatch clock), replaceable for tests.
    std::function<double()> now;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TileUpdateStats stats_;
    QTimer timer_;
};

}  // namespace kn
