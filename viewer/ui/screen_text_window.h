#pragma once
// Copy Text: the picture the session window shows now, in a window where the technician drags a frame
// over text; the text inside is read (off the main thread) and put on the clipboard at once. "Copy All
// Text" reads the whole picture. Only the newest reading's result is shown. The selection canvas is the
// image tools' part (a maker slot); without it only "Copy All Text" reads.

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;

namespace kn {

class ViewerController;

class ScreenTextWindow : public QDialog {
public:
    // The canvas that shows the picture and lets the technician drag a selection (picture pixels, origin
    // top left); `selected` runs after each drag of at least 4 × 4 pixels.
    using CanvasMaker = std::function<QWidget*(const QImage& picture, std::function<void(QRect)> selected, QWidget* parent)>;
    static CanvasMaker& makeCanvas();
    // Reads text in a picture (any thread); the assembled text.
    using Reader = std::function<std::string(const QImage&)>;
    static Reader& reader();

    // Starts Copy Text for the session; `parent` is the window to attach the sheet to.
    static void open(const std::shared_ptr<ViewerController>& viewer, QWidget* parent);
    // Shows the window for the picture (none: the log line only).
    static ScreenTextWindow* present(std::optional<QImage> picture, const std::string& title, QWidget* parent,
                                     std::function<void(const std::string&)> copy);

    void readAll();
    void readSelection(QRect selection);
    QString hint() const;
    QString found() const;
    int readings() const { return reading_; }

private:
    ScreenTextWindow(QImage picture, const std::string& title, QWidget* parent, std::function<void(const std::string&)> copy);
    void showResult(const std::string& text, int reading);

    QImage image_;
    std::function<void(const std::string&)> copy_;
    QLabel* hint_;
    QPlainTextEdit* found_;
    int reading_ = 0;
};

}  // namespace kn
