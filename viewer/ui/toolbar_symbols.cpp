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

// The speaker's body, filled, and the pen for what it gives out.
void speaker(QPainter& p) {
    QPainterPath body;
    body.moveTo(3, 9);
    body.lineTo(7, 9);
    body.lineTo(12, 4);
    body.lineTo(12, 20);
    body.lineTo(7, 15);
    body.lineTo(3, 15);
    body.closeSubpath();
    p.fillPath(body, Qt::black);
    stroke(p);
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
        {"checkmark",
         [](QPainter& p) {
             stroke(p, 2.5);
             QPainterPath path;
             path.moveTo(4, 13);
             path.lineTo(10, 19);
             path.lineTo(20, 5);
             p.drawPath(path);
         }},
        {"display",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(2, 4, 20, 13), 2, 2);
             p.drawLine(QPointF(9, 21), QPointF(15, 21));
         }},
        {"rectangle.split.2x1",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(2, 5, 20, 14), 2, 2);
             p.drawLine(QPointF(12, 5), QPointF(12, 19));
         }},
        {"link",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(2, 9, 11, 6), 3, 3);
             p.drawRoundedRect(QRectF(11, 9, 11, 6), 3, 3);
         }},
        {"lock.fill",
         [](QPainter& p) {
             stroke(p);
             p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
         }},
        {"key.fill",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QRectF(2, 7, 10, 10));
             p.drawRect(QRectF(10, 10.5, 12, 3));
             p.drawRect(QRectF(18, 13, 2.5, 4));
         }},
        {"exclamationmark.circle",
         [](QPainter& p) {
             stroke(p);
             p.drawEllipse(QRectF(2, 2, 20, 20));
             p.drawLine(QPointF(12, 7), QPointF(12, 13));
             p.drawPoint(QPointF(12, 17));
         }},
        {"doc.on.clipboard",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(5, 4, 14, 18), 2, 2);
             p.drawRect(QRectF(9, 2, 6, 4));
         }},
        {"lock",
         [](QPainter& p) {
             stroke(p);
             p.drawArc(QRectF(7, 3, 10, 12), 0, 180 * 16);
             p.drawRoundedRect(QRectF(5, 10, 14, 11), 2, 2);
         }},
        {"exclamationmark.triangle",
         [](QPainter& p) {
             stroke(p);
             QPainterPath t;
             t.moveTo(12, 3);
             t.lineTo(22, 20);
             t.lineTo(2, 20);
             t.closeSubpath();
             p.drawPath(t);
             p.drawLine(QPointF(12, 9), QPointF(12, 14));
             p.drawPoint(QPointF(12, 17));
         }},
        {"speaker.wave.2",
         [](QPainter& p) {
             speaker(p);
             p.drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
             p.drawArc(QRectF(10, 4, 11, 16), -60 * 16, 120 * 16);
         }},
        {"speaker.slash",
         [](QPainter& p) {
             speaker(p);
             p.drawLine(QPointF(3, 3), QPointF(21, 21));
         }},
        {"mic.fill",
         [](QPainter& p) {
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawRoundedRect(QRectF(8, 2, 8, 13), 4, 4);
             stroke(p);
             p.drawArc(QRectF(5, 6, 14, 12), 180 * 16, 180 * 16);
             p.drawLine(QPointF(12, 18), QPointF(12, 22));
         }},
        {"record.circle",
         [](QPainter& p) {
             stroke(p);
             p.drawEllipse(QRectF(2, 2, 20, 20));
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QRectF(7, 7, 10, 10));
         }},
        {"network",
         [](QPainter& p) {
             stroke(p);
             p.drawEllipse(QRectF(2, 2, 20, 20));
             p.drawEllipse(QRectF(7, 2, 10, 20));
             p.drawLine(QPointF(2, 12), QPointF(22, 12));
         }},
        {"wrench.and.screwdriver",
         [](QPainter& p) {
             stroke(p, 2.5);
             p.drawLine(QPointF(4, 20), QPointF(15, 9));
             p.drawEllipse(QRectF(13, 3, 8, 8));
             p.drawLine(QPointF(5, 4), QPointF(20, 19));
         }},
        {"shield",
         [](QPainter& p) {
             stroke(p);
             QPainterPath s;
             s.moveTo(12, 2);
             s.lineTo(20, 5);
             s.quadTo(20, 17, 12, 22);
             s.quadTo(4, 17, 4, 5);
             s.closeSubpath();
             p.drawPath(s);
         }},
        {"pencil.tip",
         [](QPainter& p) {
             stroke(p);
             QPainterPath s;
             s.moveTo(4, 20);
             s.lineTo(6, 14);
             s.lineTo(16, 4);
             s.lineTo(20, 8);
             s.lineTo(10, 18);
             s.closeSubpath();
             p.drawPath(s);
         }},
        {"bubble.left",
         [](QPainter& p) {
             stroke(p);
             QPainterPath b;
             b.addRoundedRect(QRectF(2, 3, 20, 14), 5, 5);
             b.moveTo(6, 17);
             b.lineTo(4, 22);
             b.lineTo(11, 17);
             p.drawPath(b);
         }},
        {"bubble.left.fill",
         [](QPainter& p) {
             QPainterPath b;
             b.addRoundedRect(QRectF(2, 3, 20, 14), 5, 5);
             QPainterPath tail;
             tail.moveTo(5, 16);
             tail.lineTo(4, 22);
             tail.lineTo(12, 16);
             tail.closeSubpath();
             p.fillPath(b.united(tail), Qt::black);
         }},
        {"list.bullet.clipboard",
         [](QPainter& p) {
             stroke(p);
             p.drawRoundedRect(QRectF(4, 4, 16, 18), 2, 2);
             p.drawRect(QRectF(9, 2, 6, 4));
             for (int y : {10, 14, 18}) p.drawLine(QPointF(8, y), QPointF(16, y));
         }},
        {"sparkles",
         [](QPainter& p) {
             QPainterPath s;
             s.moveTo(10, 2);
             s.quadTo(11, 9, 18, 10);
             s.quadTo(11, 11, 10, 18);
             s.quadTo(9, 11, 2, 10);
             s.quadTo(9, 9, 10, 2);
             p.fillPath(s, Qt::black);
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::black);
             p.drawEllipse(QRectF(17, 16, 5, 5));
         }},
        {"folder",
         [](QPainter& p) {
             stroke(p);
             QPainterPath f;
             f.moveTo(2, 6);
             f.lineTo(9, 6);
             f.lineTo(11, 8);
             f.lineTo(22, 8);
             f.lineTo(22, 20);
             f.lineTo(2, 20);
             f.closeSubpath();
             p.drawPath(f);
         }},
        {"plus",
         [](QPainter& p) {
             stroke(p, 2.5);
             p.drawLine(QPointF(12, 4), QPointF(12, 20));
             p.drawLine(QPointF(4, 12), QPointF(20, 12));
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
        {"eye.slash", "eye.slash.fill"}, {"bolt.fill", "bolt"}, {"keyboard.fill", "keyboard"},
        {"lock.trianglebadge.exclamationmark", "exclamationmark.triangle"}, {"checkmark.shield", "shield"},
        {"eraser", "pencil.tip"}, {"eraser.fill", "pencil.tip"},
        {"exclamationmark.triangle.fill", "exclamationmark.triangle"}, {"checkmark.circle.fill", "checkmark"},
        {"eye.slash.circle.fill", "eye.slash.fill"}};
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

QImage badgedSymbolImage(const std::string& name, const QColor& color, int size, int count, bool dot) {
    QImage image = paletteSymbolImage(name, color, size);
    if (count < 1 && !dot) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (dot) {
        const double d = size / 4.0;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 149, 0));
        p.drawEllipse(QRectF(size - d, 0, d, d));
    }
    if (count >= 1) {
        const QString text = count > 99 ? "99+" : QString::number(count);
        QFont f;
        f.setBold(true);
        f.setPixelSize(std::max(6, size / 2));
        p.setFont(f);
        const QFontMetricsF m(f);
        const double w = std::min<double>(size, m.horizontalAdvance(text) + size / 5.0), h = m.height();
        const QRectF capsule(size - w, 0, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawRoundedRect(capsule, h / 2, h / 2);
        p.setPen(Qt::white);
        p.drawText(capsule, Qt::AlignCenter, text);
    }
    return image;
}

QIcon toolbarSymbol(const std::string& name, const QColor& color) {
    if (name.empty()) return {};
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addPixmap(QPixmap::fromImage(paletteSymbolImage(name, color, size)));
    return icon;
}

}  // namespace kn
