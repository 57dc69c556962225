#include "viewer/ui/session_overlays.h"

#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "viewer/ui/toolbar_menu_view.h"
#include "viewer/ui/toolbar_symbols.h"
#include "viewer/ui/viewer_changes.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {
const QColor kSecondary(235, 235, 245, 153);

void paintCapsule(QWidget& w) {
    QPainter p(&w);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(w.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(shape, QColor(40, 40, 40, 235));
    p.setPen(QPen(QColor(255, 255, 255, 31), 1));
    p.drawPath(shape);
}

QLabel* whiteText(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(pal);
    return label;
}
}  // namespace

namespace {
// The display the viewer shows: "0" (all together) until the host names one.
std::string shownDisplay(const ViewerController* v) {
    if (!v || v->view.currentDisplay.empty()) return "0";
    return v->view.currentDisplay;
}
}  // namespace

// ---- Unlock bar ----

UnlockBarView::UnlockBarView(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks, QWidget* host)
    : QWidget(host), hooks_(hooks), model_(viewer, [weak = viewer, hooks] {
          auto v = weak.lock();
          if (!v || !v->session.remoteInfo) return false;
          return hooks->hasSavedPassword(v->remoteID(), v->session.remoteInfo->account);
      }) {
    setObjectName("unlockBar");
    auto* row = new QHBoxLayout(this);
    row->setSpacing(10);
    row->setContentsMargins(14, 7, 10, 7);
    symbol_ = new QLabel(this);
    text_ = whiteText(this);
    type_ = new QPushButton(this);
    hide_ = new QToolButton(this);
    hide_->setAutoRaise(true);
    hide_->setText("✕");
    hide_->setToolTip("Hide");
    row->addWidget(symbol_);
    row->addWidget(text_);
    row->addWidget(type_);
    row->addWidget(hide_);
    QObject::connect(type_, &QPushButton::clicked, this, [this] {
        if (model_.typesSaved()) hooks_->typeRemotePassword();
        else hooks_->askAndTypeRemotePassword();
    });
    QObject::connect(hide_, &QToolButton::clicked, this, [this] {
        model_.hide();
        refresh();
    });
    followViewerChanges(viewer, this, [this](const std::string&) { refresh(); });
    if (host) host->installEventFilter(this);
    refresh();
}

void UnlockBarView::refresh() {
    const bool shown = model_.visible();
    setVisible(shown);
    if (!shown) return;
    symbol_->setPixmap(QPixmap::fromImage(paletteSymbolImage(model_.symbol(), kSecondary, 16)));
    text_->setText(QString::fromStdString(model_.text()));
    type_->setText(menuText(model_.buttonTitle()));
    place();
    raise();
}

void UnlockBarView::place() {
    adjustSize();
    if (auto* host = parentWidget()) move((host->width() - width()) / 2, 12);
}

bool UnlockBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void UnlockBarView::paintEvent(QPaintEvent*) { paintCapsule(*this); }

// ---- Notice banner ----

NoticeBannerView::NoticeBannerView(std::weak_ptr<ViewerController> viewer, QWidget* host)
    : QWidget(host), viewer_(viewer) {
    setObjectName("noticeBanner");
    // Clicks go to the picture behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(QPixmap::fromImage(paletteSymbolImage("doc.on.clipboard", Qt::white, 16)));
    text_ = whiteText(this);
    row->addWidget(symbol);
    row->addWidget(text_);
    followViewerChanges(viewer, this, [this](const std::string&) { refresh(); });
    if (host) host->installEventFilter(this);
    refresh();
}

void NoticeBannerView::refresh() {
    auto v = viewer_.lock();
    const auto notice = v ? noticeBannerText(*v) : std::nullopt;
    setVisible(notice.has_value());
    if (!notice) return;
    text_->setText(QString::fromStdString(*notice));
    place();
    raise();
}

void NoticeBannerView::place() {
    adjustSize();
    if (auto* host = parentWidget()) move((host->width() - width()) / 2, host->height() - height() - 16);
}

bool NoticeBannerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void NoticeBannerView::paintEvent(QPaintEvent*) { paintCapsule(*this); }

// ---- Privacy notice ----

namespace {
class PrivacyCard : public QWidget {
public:
    explicit PrivacyCard(QWidget* parent) : QWidget(parent) {
        setObjectName("privacyCard");
        auto* stack = new QVBoxLayout(this);
        stack->setSpacing(8);
        stack->setContentsMargins(28, 22, 28, 22);
        auto* symbol = new QLabel(this);
        symbol->setPixmap(QPixmap::fromImage(paletteSymbolImage("eye.slash.circle.fill", QColor(255, 255, 255, 217), 40)));
        symbol->setAlignment(Qt::AlignHCenter);
        auto* title = whiteText(this);
        title->setText("Screen hidden");
        QFont bold = title->font();
        bold.setPointSizeF(bold.pointSizeF() * 1.25);
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        auto* text = whiteText(this);
        text->setText("The remote user is entering private information.\n"
                      "Mouse and keyboard are paused until they show the screen again.");
        QPalette pal = text->palette();
        pal.setColor(QPalette::WindowText, QColor(255, 255, 255, 179));
        text->setPalette(pal);
        for (auto* l : {title, text}) l->setAlignment(Qt::AlignHCenter);
        stack->addWidget(symbol);
        stack->addWidget(title);
        stack->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 16, 16);
        QColor grey = QColor::fromRgbF(0.12f, 0.12f, 0.12f);
        grey.setAlphaF(0.94f);
        p.fillPath(shape, grey);
    }
};
}  // namespace

PrivacyNoticeView::PrivacyNoticeView(std::weak_ptr<ViewerController> viewer, QWidget* host)
    : QWidget(host), viewer_(viewer), card_(new PrivacyCard(this)) {
    setObjectName("privacyNotice");
    followViewerChanges(viewer, this, [this](const std::string& property) {
        if (property == "remoteHidden" || property == "phase") refresh();
    });
    if (host) host->installEventFilter(this);
    refresh();
}

void PrivacyNoticeView::refresh() {
    auto v = viewer_.lock();
    const bool shown = v && v->session.phase.kind == ViewerController::Phase::Kind::connected && v->remote.remoteHidden;
    setVisible(shown);
    if (!shown) return;
    if (auto* host = parentWidget()) setGeometry(host->rect());
    card_->adjustSize();
    card_->move((width() - card_->width()) / 2, (height() - card_->height()) / 2);
    raise();
}

bool PrivacyNoticeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize && isVisible()) refresh();
    return QWidget::eventFilter(watched, event);
}

void PrivacyNoticeView::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Qt::black); }

// ---- Monitor picker ----

namespace {
class MonitorMapView : public QWidget {
public:
    MonitorMapView(std::vector<MonitorTile> tiles, std::function<void(const std::string&)> select, QWidget* parent)
        : QWidget(parent), tiles_(std::move(tiles)), select_(std::move(select)) {
        setFixedSize(320, 150);
        setObjectName("monitorMap");
    }
    const std::vector<MonitorTile>& tiles() const { return tiles_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        for (const auto& t : tiles_) {
            const QRectF r(t.centerX - t.width / 2, t.centerY - t.height / 2, t.width, t.height);
            QPainterPath shape;
            shape.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
            QColor fill = t.highlighted ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
            fill.setAlphaF(t.highlighted ? 0.85f : 0.25f);
            p.fillPath(shape, fill);
            QColor line = palette().color(QPalette::WindowText);
            line.setAlphaF(0.35f);
            p.setPen(QPen(line, 1));
            p.drawPath(shape);
            QFont f = font();
            f.setBold(true);
            p.setFont(f);
            p.setPen(t.highlighted ? QColor(Qt::white) : palette().color(QPalette::WindowText));
            p.drawText(r, Qt::AlignCenter, QString::number(t.number));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QPointF at = event->position();
        for (auto it = tiles_.rbegin(); it != tiles_.rend(); ++it) {
            const QRectF r(it->centerX - it->width / 2, it->centerY - it->height / 2, it->width, it->height);
            if (r.contains(at)) return select_(it->id);
        }
    }

private:
    std::vector<MonitorTile> tiles_;
    std::function<void(const std::string&)> select_;
};
}  // namespace

MonitorPickerView::MonitorPickerView(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ToolbarHooks> hooks,
                                     QWidget* parent)
    : QWidget(parent), viewer_(viewer), hooks_(std::move(hooks)) {
    setObjectName("session.monitor");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* segmentsBox = new QWidget(this);
    segmentsBox->setToolTip("Remote monitors: click a number to show it – the last shows all of them in one view");
    segments_ = new QHBoxLayout(segmentsBox);
    segments_->setContentsMargins(0, 0, 0, 0);
    segments_->setSpacing(0);
    row->addWidget(segmentsBox);
    more_ = new QToolButton(this);
    more_->setText("Remote monitors");
    more_->setToolTip("Which number is which remote monitor");
    more_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    more_->setArrowType(Qt::DownArrow);
    row->addWidget(more_);
    QObject::connect(more_, &QToolButton::clicked, this, [this] { openPanel(); });
    followViewerChanges(viewer, this, [this](const std::string&) { refresh(); });
    refresh();
}

std::vector<MonitorDescription> MonitorPickerView::monitors() const {
    auto v = viewer_.lock();
    return v ? readMonitors(v->view.displays) : std::vector<MonitorDescription>{};
}

void MonitorPickerView::refresh() {
    // A button may be the one whose click runs this: it goes once the click is over.
    while (auto* item = segments_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    auto v = viewer_.lock();
    const std::string current = shownDisplay(v.get());
    for (const auto& s : monitorSegments(monitors(), current)) {
        auto* b = new QToolButton(segments_->parentWidget());
        b->setCheckable(true);
        b->setChecked(s.selected);
        if (s.value == "0" && s.title == "rectangle.split.2x1") {
            b->setText("All monitors");
            b->setAccessibleName("All monitors");
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            b->setText("▭▭");
        } else {
            b->setText(QString::fromStdString(s.title));
        }
        QObject::connect(b, &QToolButton::clicked, this, [this, id = s.value] {
            if (auto viewer = viewer_.lock()) viewer->selectDisplay(id, true);
            refresh();
        });
        segments_->addWidget(b);
    }
}

QWidget* MonitorPickerView::openPanel() {
    delete panel_;
    panel_ = new QFrame(this, Qt::Popup);
    panel_->setObjectName("monitorPanel");
    panel_->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard = panel_;
    auto close = [guard] {
        if (guard) guard->close();
    };
    auto* stack = new QVBoxLayout(panel_);
    stack->setSpacing(10);
    stack->setContentsMargins(14, 14, 14, 14);
    panel_->setFixedWidth(348);
    auto* title = new QLabel("Remote monitors", panel_);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    stack->addWidget(title);
    auto v = viewer_.lock();
    const std::string current = shownDisplay(v.get());
    const auto list = monitors();
    auto select = [this, close](const std::string& id) {
        if (auto viewer = viewer_.lock()) viewer->selectDisplay(id, true);
        close();
    };
    stack->addWidget(new MonitorMapView(monitorMap(list, current, 320, 150), select, panel_));
    auto row = [&](const std::string& symbol, const QString& text, std::function<void()> action) {
        auto* b = new QPushButton(QIcon(QPixmap::fromImage(paletteSymbolImage(symbol, palette().color(QPalette::ButtonText), 16))),
                                  text, panel_);
        b->setFlat(true);
        b->setStyleSheet("text-align: left");
        QObject::connect(b, &QPushButton::clicked, panel_, std::move(action));
        stack->addWidget(b);
        return b;
    };
    for (const auto& r : monitorRows(list, current)) {
        QString text = menuText(r.title);
        if (r.main) text += "   main";
        text += "   " + QString::fromStdString(r.size);
        row(r.symbol, text, [select, id = r.id] { select(id); });
    }
    row(current == "0" ? "checkmark" : "rectangle.split.2x1", "All monitors in one view", [select] { select("0"); });
    row("link", "Copy Link to This Monitor", [this, close] {
        QApplication::clipboard()->setText(QString::fromStdString(hooks_->monitorLink()));
        close();
    });
    panel_->adjustSize();
    panel_->move(more_->mapToGlobal(QPoint(0, more_->height())));
    panel_->show();
    return panel_;
}

}  // namespace kn
