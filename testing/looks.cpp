#include "testing/looks.h"

#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <filesystem>

namespace kn::testing {

namespace {

int channelDistance(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

bool writingReferences() {
    const char* value = std::getenv("KN_WRITE_LOOKS");
    return value && std::string(value) == "1";
}

}  // namespace

QImage snapshot(QWidget& widget, std::initializer_list<const QWidget*> masked) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    QPainter painter(&image);
    for (const QWidget* w : masked) {
        if (!w || !w->isVisible()) continue;
        painter.fillRect(QRect(w->mapTo(&widget, QPoint(0, 0)), w->size()), QColor(255, 0, 255));
    }
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

std::string compareWithReference(const QImage& actualImage, const std::string& dir, const std::string& name,
                                 LooksTolerance tolerance) {
    const QImage actual = actualImage.convertToFormat(QImage::Format_ARGB32);
    const std::string path = dir + "/" + name + ".png";
    if (writingReferences()) {
        std::filesystem::create_directories(dir);
        // The highest compression: the references are kept in the repository.
        if (!actual.save(QString::fromStdString(path), "PNG", 0)) return "cannot write " + path;
        return {};
    }
    QImage reference(QString::fromStdString(path));
    const auto keep = [&](const QImage& diff) {
        actual.save(QString::fromStdString(name + ".actual.png"), "PNG");
        if (!diff.isNull()) diff.save(QString::fromStdString(name + ".diff.png"), "PNG");
    };
    if (reference.isNull()) {
        keep({});
        return "no reference picture " + path + " (KN_WRITE_LOOKS=1 writes it; review it before committing)";
    }
    reference = reference.convertToFormat(QImage::Format_ARGB32);
    if (reference.size() != actual.size()) {
        keep({});
        return name + " is " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) +
               ", its reference " + std::to_string(reference.width()) + "x" + std::to_string(reference.height());
    }
    QImage diff(actual.size(), QImage::Format_ARGB32);
    diff.fill(Qt::white);
    long off = 0;
    int worst = 0;
    for (int y = 0; y < actual.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(reference.constScanLine(y));
        for (int x = 0; x < actual.width(); ++x) {
            const int d = channelDistance(a[x], r[x]);
            worst = std::max(worst, d);
            if (d > tolerance.step) {
                ++off;
                diff.setPixel(x, y, qRgb(255, 0, 0));
            }
        }
    }
    const long allowed = static_cast<long>(tolerance.share * actual.width() * actual.height());
    if (off <= allowed) return {};
    keep(diff);
    return name + ": " + std::to_string(off) + " pixels differ from the reference (allowed " + std::to_string(allowed) +
           ", largest step " + std::to_string(worst) + "); see " + name + ".actual.png and " + name + ".diff.png";
}

}  // namespace kn::testing
