#include "viewer/ui/toolbar_symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>
#include <map>

namespace kn {

namespace {
// Each drawing works on a 24 × 24 grid; the painter is scaled to the asked size.
using Drawing = std::function<void(QPainter&)>;

void stroke(QPainter& p, double width = 2) {
    QPen pen(Qt::black, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
}

const std::map<std::string, Drawing>& drawings() {
    static const std::map<std::string, Drawing> all{
        {"bolt",
         [](QPainter& p) {
             QPainterPath path;
             path.moveTo(13, 2);
             path.lineTo(4, 14);
             path.lineTo(11, 14);
             path.lineTo(10, 22);
             path.lineTo(20, 9);
             path.lineTo(13, 9);
             path.closeSubpath();
             p.fillPath(path, Qt::black);
         }},
        {"eye.slash.fill",
         [](QPainter& p) {
             QPainterPath eye;
             eye.moveTo(2, 12);
             eye.quadTo(12, 2, 22, 12);
             eye.quadTo(12, 22, 2, 12);
             p.fillPath(eye, Qt::black);
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::RoundCap));
             p.drawLine(QPointF(4, 3), QPointF(20, 21));
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
             stroke(p);
             p.drawLine(QPointF(4, 3), QPointF(20, 21));
         }},
        {"hand.point.up.left",
         [](QPainter& p) {
             stroke(p);
             p.drawLine(QPointF(8, 3), QPointF(8, 13));
             p.drawRoundedRect(QRectF(6, 11, 12, 10), 3, 3);
         }},
        {"desktopcomputer",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(2, 4, 20, 13), 2, 2);
             p.drawLine(QPointF(12, 17), QPointF(12, 21));
             p.drawLine(QPointF(8, 21), QPointF(16, 21));
         }},
        {"keyboard",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(2, 6, 20, 12), 2, 2);
             for (int x = 6; x <= 18; x += 4) p.drawPoint(QPointF(x, 10));
             p.drawLine(QPointF(7, 14), QPointF(17, 14));
         }},
        {"bolt.horizontal.circle.fill",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QRectF(2, 2, 20, 20));
             p.setCompositionMode(QPainter::CompositionMode_Clear);
             QPainterPath bolt;
             bolt.moveTo(5, 13);
             bolt.lineTo(11, 8);
             bolt.lineTo(11, 11);
             bolt.lineTo(19, 11);
             bolt.lineTo(13, 16);
             bolt.lineTo(13, 13);
             bolt.closeSubpath();
             p.fillPath(bolt, Qt::black);
             p.setCompositionMode(QPainter::CompositionMode_SourceOver);
         }},
        {"questionmark.circle",
         [](QPainter& p) {
             stroke(p);
             p.drawEllipse(QRectF(2, 2, 20, 20));
             QPainterPath q;
             q.moveTo(9, 9);
             q.quadTo(9, 6, 12, 6);
             q.quadTo(15, 6, 15, 9);
             q.quadTo(15, 11, 12, 12);
             q.lineTo(12, 14);
             p.drawPath(q);
             p.drawPoint(QPointF(12, 17.5));
         }},
    };
    return all;
}
}  // namespace

bool hasToolbarSymbol(const std::string& name) { return drawings().contains(name); }

std::string symbolFallback(const std::string& name) {
    static const std::map<std::string, std::string> near{
        {"eye.slash", "eye.slash.fill"}, {"bolt.fill", "bolt"}, {"keyboard.fill", "keyboard"}};
    if (hasToolbarSymbol(name)) return name;
    if (auto it = near.find(name); it != near.end()) return it->second;
    return "questionmark.circle";
}

QImage paletteSymbolImage(const std::string& name, const QColor& color, int size) {
    size = std::clamp(size, 1, 1024);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 24.0, size / 24.0);
    drawings().at(symbolFallback(name))(p);
    // Tinting: the colour replaces every drawn pixel and keeps its coverage.
    p.resetTransform();
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

QIcon toolbarSymbol(const std::string& name, const QColor& color) {
    if (name.empty()) return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(paletteSymbolImage(name, color, size)));
    return icon;
}

}  // namespace kn
