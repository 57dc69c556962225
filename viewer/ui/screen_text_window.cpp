#include "viewer/ui/screen_text_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/foundation/feature_usage.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/ocr/text_recognition.h"
#include "tools/session_recorder/screenshot.h"
#include "viewer/screen/screen_text.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

dispatch::Queue& readingQueue() {
    static auto queue = dispatch::makeSerialQueue("kestrelon.copy-text");
    return *queue;
}

std::string recognize(const QImage& picture) {
    const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<RecognizedLine> lines;
    for (auto& l : ocr::recognizeLines(bgra.constBits(), bgra.width(), bgra.height(), static_cast<int>(bgra.bytesPerLine())))
        lines.push_back({l.x, l.y, l.width, l.height, std::move(l.text)});
    return assembleText(std::move(lines));
}

}  // namespace

ScreenTextWindow::CanvasMaker& ScreenTextWindow::makeCanvas() {
    static CanvasMaker slot;
    return slot;
}

ScreenTextWindow::Reader& ScreenTextWindow::reader() {
    static Reader slot = recognize;
    return slot;
}

void ScreenTextWindow::open(const std::shared_ptr<ViewerController>& viewer, QWidget* parent) {
    if (!viewer) return;
    auto frame = viewer->snapshotPicture();
    if (!frame) {
        log::write("viewer", "Copy Text – no picture yet");
        return;
    }
    auto drawnUp = viewer->recording.drawnUp;
    const std::string title = viewer->remoteTitle();
    std::weak_ptr<ViewerController> weak = viewer;
    QPointer<QWidget> window(parent);
    readingQueue().async([frame, drawnUp, title, weak, window] {
        auto rgba = drawnUp ? drawnUp(*frame) : tools::rgbaOf(*frame);
        std::optional<QImage> picture;
        if (rgba)
            picture = QImage(rgba->pixels.data(), rgba->width, rgba->height, rgba->width * 4, QImage::Format_RGBA8888).copy();
        dispatch::mainQueue().async([picture, title, weak, window] {
            present(picture, title, window, [weak](const std::string& text) {
                if (auto v = weak.lock(); v && v->services.clipboard) v->services.clipboard->writeText(text);
            });
        });
    });
}

ScreenTextWindow* ScreenTextWindow::present(std::optional<QImage> picture, const std::string& title, QWidget* parent,
                                            std::function<void(const std::string&)> copy) {
    if (!picture || picture->isNull()) {
        log::write("viewer", "Copy Text – no picture yet");
        return nullptr;
    }
    countFeature(Feature::copyText);
    // A sheet on the window unless that window already shows one; else a window of its own.
    bool sheet = parent && parent->isVisible();
    if (sheet)
        for (auto* shown : parent->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly))
            if (shown->isVisible() && shown->isModal()) sheet = false;
    auto* window = new ScreenTextWindow(std::move(*picture), title, sheet ? parent : nullptr, std::move(copy));
    if (sheet) window->setWindowModality(Qt::WindowModal);
    window->show();
    window->raise();
    return window;
}

ScreenTextWindow::ScreenTextWindow(QImage picture, const std::string& title, QWidget* parent,
                                   std::function<void(const std::string&)> copy)
    : QDialog(parent), image_(std::move(picture)), copy_(std::move(copy)), hint_(new QLabel("Drag over the text to copy it.", this)),
      found_(new QPlainTextEdit(this)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromStdString("Copy Text – " + title));
    std::optional<double> scale;
    std::optional<PointSize> visible;
    if (auto* screen = QGuiApplication::primaryScreen()) {
        scale = screen->devicePixelRatio();
        visible = PointSize{double(screen->availableGeometry().width()), double(screen->availableGeometry().height())};
    }
    const auto size = screenTextWindowSize(image_.width(), image_.height(), scale, visible);
    resize(static_cast<int>(size.width), static_cast<int>(size.height));
    setMinimumSize(560, 440);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(14, 12, 14, 12);
    stack->setSpacing(10);
    auto* top = new QHBoxLayout;
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setObjectName("copyTextHint");
    top->addWidget(hint_, 1);
    auto* all = new QPushButton("Copy All Text", this);
    connect(all, &QPushButton::clicked, this, [this] { readAll(); });
    top->addWidget(all);
    stack->addLayout(top);
    QPointer<ScreenTextWindow> self(this);
    QWidget* canvas = makeCanvas() ? makeCanvas()(image_, [self](QRect r) {
        if (self) self->readSelection(r);
    }, this)
                                   : nullptr;
    if (!canvas) {
        auto* shown = new QLabel(this);
        shown->setPixmap(QPixmap::fromImage(image_).scaled(size.width > 28 ? int(size.width) - 28 : 1, int(size.height) - 190,
                                                           Qt::KeepAspectRatio, Qt::SmoothTransformation));
        shown->setAlignment(Qt::AlignCenter);
        canvas = shown;
    }
    stack->addWidget(canvas, 1);
    found_->setReadOnly(true);
    found_->setFixedHeight(96);
    found_->setObjectName("copyTextFound");
    stack->addWidget(found_);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* done = new QPushButton("Done", this);
    done->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(done, &QPushButton::clicked, this, [this] { close(); });
    bottom->addWidget(done);
    stack->addLayout(bottom);
}

void ScreenTextWindow::readAll() { readSelection(image_.rect()); }

void ScreenTextWindow::readSelection(QRect selection) {
    const QRect cut = selection.intersected(image_.rect());
    if (cut.width() < 1 || cut.height() < 1) return;
    const int reading = ++reading_;
    hint_->setText("Reading…");
    QPointer<ScreenTextWindow> self(this);
    readingQueue().async([self, reading, picture = image_.copy(cut), read = reader()] {
        std::string text = read ? read(picture) : std::string();
        dispatch::mainQueue().async([self, reading, text = std::move(text)] {
            if (self) self->showResult(text, reading);
        });
    });
}

void ScreenTextWindow::showResult(const std::string& text, int reading) {
    if (reading != reading_) return;
    found_->setPlainText(QString::fromStdString(text));
    if (!text.empty() && copy_) copy_(text);
    hint_->setText(QString::fromStdString(screenTextResultHint(text)));
}

QString ScreenTextWindow::hint() const { return hint_->text(); }
QString ScreenTextWindow::found() const { return found_->toPlainText(); }

}  // namespace kn
