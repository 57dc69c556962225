#include "host/banner/ui/indicator_views.h"

#include <cmath>

#include <QApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/desktop/window_state.h"

namespace kn {

namespace {

const QColor kOrange(255, 149, 0);
const QColor kGreen(52, 199, 89);
const QColor kDark = QColor::fromRgbF(0.13f, 0.13f, 0.13f);

QPushButton* capsuleButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = button->font();
    font.setPointSizeF(12);
    font.setWeight(QFont::DemiBold);
    button->setFont(font);
    return button;
}

void styleCapsule(QPushButton* button, const QColor& fill, int horizontalPadding) {
    button->setStyleSheet(QString("QPushButton { color: white; border: none; border-radius: 12px; padding: 5px %1px; "
                                  "background: rgba(%2, %3, %4, %5); }")
                              .arg(horizontalPadding)
                              .arg(fill.red())
                              .arg(fill.green())
                              .arg(fill.blue())
                              .arg(fill.alpha()));
}

// A freedesktop theme icon on the button beside its text; where the theme has none, the text alone
// (the bundled fallback) stays.
void themeIcon(QPushButton* button, const char* name) {
    QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    button->setIcon(icon);
    button->setIconSize(QSize(14, 14));
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

IndicatorBannerView::IndicatorBannerView(const IndicatorModel& model, IndicatorActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 0, 9, 0);
    row->setSpacing(10);
    details_ = new QPushButton(this);
    details_->setFlat(true);
    details_->setToolTip("Details about this support session");
    auto* detailsRow = new QHBoxLayout(details_);
    detailsRow->setContentsMargins(0, 0, 0, 0);
    detailsRow->setSpacing(10);
    dot_ = new QLabel(details_);
    dot_->setFixedSize(7, 7);
    text_ = new QLabel(details_);
    QFont font = text_->font();
    font.setPointSizeF(13);
    font.setWeight(QFont::Medium);
    text_->setFont(font);
    text_->setStyleSheet("color: white;");
    chevron_ = new QLabel(details_);
    chevron_->setStyleSheet("color: rgba(255, 255, 255, 153);");
    detailsRow->addWidget(dot_);
    detailsRow->addWidget(text_, 1);
    detailsRow->addWidget(chevron_);
    row->addWidget(details_, 1);
    row->addSpacing(4);
    hide_ = capsuleButton({}, this);
    hide_->setToolTip("Hide your screen while you enter a password or look at private information");
    mic_ = capsuleButton({}, this);
    end_ = capsuleButton("End", this);
    styleCapsule(end_, withAlpha(Qt::white, 0.18), 12);
    smaller_ = new QPushButton(QString::fromUtf8("⤡"), this);
    smaller_->setFixedSize(22, 22);
    smaller_->setToolTip("Make the banner smaller (drag it anywhere)");
    smaller_->setStyleSheet("QPushButton { color: white; border: none; border-radius: 11px; background: rgba(255,255,255,31); }");
    for (auto* b : {hide_, mic_, end_, smaller_}) row->addWidget(b);
    connect(details_, &QPushButton::clicked, [this] { if (actions_.details) actions_.details(); });
    connect(hide_, &QPushButton::clicked, [this] { if (actions_.toggleHidden) actions_.toggleHidden(); });
    connect(mic_, &QPushButton::clicked, [this] { if (actions_.toggleMic) actions_.toggleMic(); });
    connect(end_, &QPushButton::clicked, [this] { if (actions_.end) actions_.end(); });
    connect(smaller_, &QPushButton::clicked, [this] { if (actions_.collapse) actions_.collapse(); });
    setFixedHeight(48);
    setMinimumWidth(420);
    setMaximumWidth(760);
    refresh();
}

void IndicatorBannerView::refresh() {
    auto status = model_.hidden ? kOrange : kGreen;
    dot_->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(status.name()));
    // One line, cut at the end when the banner reached its widest.
    text_->setText(text_->fontMetrics().elidedText(QString::fromStdString(model_.text), Qt::ElideRight, 560));
    chevron_->setText(model_.detailsOpen ? QString::fromUtf8("⌃") : QString::fromUtf8("⌄"));
    hide_->setVisible(model_.canHide);
    hide_->setText(model_.hidden ? "Show Screen" : "Hide Screen");
    themeIcon(hide_, model_.hidden ? "view-visible" : "view-hidden");
    styleCapsule(hide_, model_.hidden ? withAlpha(kOrange, 0.55) : withAlpha(Qt::white, 0.18), 10);
    mic_->setVisible(model_.micAvailable || model_.micOn);
    mic_->setText(model_.micOn ? "Mic On" : "Mic Off");
    themeIcon(mic_, model_.micOn ? "audio-input-microphone" : "microphone-sensitivity-muted");
    mic_->setToolTip(model_.micOn ? "Your technician hears you – click to switch your microphone off"
                                  : "Click to let your technician hear you through your microphone");
    styleCapsule(mic_, model_.micOn ? withAlpha(kOrange, 0.75) : withAlpha(Qt::white, 0.18), 10);
}

void IndicatorBannerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(withAlpha(Qt::white, 0.12), 1));
    painter.setBrush(withAlpha(kDark, 0.78));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

IndicatorCircleView::IndicatorCircleView(const IndicatorModel& model, std::function<void()> expand, QWidget* parent)
    : QPushButton(parent), model_(model) {
    setFixedSize(42, 42);
    setFlat(true);
    connect(this, &QPushButton::clicked, [expand = std::move(expand)] { if (expand) expand(); });
}

void IndicatorCircleView::paintEvent(QPaintEvent*) {
    setToolTip(model_.micOn ? "Support session in progress – your technician hears you – click to show the banner"
                            : "Support session in progress – click to show the banner");
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto status = model_.hidden ? kOrange : kGreen;
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(kDark, 0.85));
    painter.drawEllipse(QRectF(0, 0, 42, 42));
    painter.setPen(QPen(status, 2.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(4.25, 4.25, 33.5, 33.5));
    painter.setPen(QPen(kDark, 2));
    painter.setBrush(status);
    painter.drawEllipse(QRectF(30, 30, 11, 11));
    if (model_.micOn) {
        painter.setPen(QPen(kDark, 1.5));
        painter.setBrush(kOrange);
        painter.drawEllipse(QRectF(28, 0, 14, 14));
    }
}

IndicatorPanel::IndicatorPanel(const IndicatorModel& model, IndicatorActions actions, std::function<void()> dragEnded)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      model_(model),
      dragEnded_(std::move(dragEnded)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    layout_->setSizeConstraint(QLayout::SetFixedSize);
    actions_ = actions;
    auto expand = actions.expand;
    banner_ = new IndicatorBannerView(model, std::move(actions), this);
    circle_ = new IndicatorCircleView(model, std::move(expand), this);
    layout_->addWidget(banner_);
    layout_->addWidget(circle_);
    refresh();
}

void IndicatorPanel::refresh() {
    // The details area shows only below the expanded banner.
    bool detailsShown = model_.detailsOpen && !model_.collapsed;
    if (detailsShown && !details_ && actions_.detailsContent) {
        details_ = actions_.detailsContent(actions_.closeDetails);
        if (details_) {
            layout_->addWidget(details_);
            details_->show();
        }
    } else if (!detailsShown && details_) {
        layout_->removeWidget(details_);
        details_->hide();
        details_->deleteLater();
        details_ = nullptr;
    }
    banner_->setVisible(!model_.collapsed);
    circle_->setVisible(model_.collapsed);
    banner_->refresh();
    circle_->update();
}

std::pair<double, double> IndicatorPanel::fittingSize() {
    refresh();
    layout_->activate();
    auto size = sizeHint();
    return {static_cast<double>(size.width()), static_cast<double>(size.height())};
}

Rect IndicatorPanel::frame() const {
    auto g = geometry();
    return {static_cast<double>(g.x()), static_cast<double>(g.y()), static_cast<double>(g.width()), static_cast<double>(g.height())};
}

void IndicatorPanel::setFrame(const Rect& f) {
    setGeometry(QRect(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w), static_cast<int>(f.h)));
}

void IndicatorPanel::showInFront() {
    show();
    raise();
    // On every workspace, like the session it stands for (only X11 windows can ask for it).
    if (QGuiApplication::platformName() == "xcb") desktop::setSticky(static_cast<std::uint32_t>(winId()), true);
}

void IndicatorPanel::takeOffScreen() { hide(); }

bool IndicatorPanel::pointerInside() const { return geometry().contains(QCursor::pos()); }

void IndicatorPanel::setMorphing(bool morphing) {
    morphing_ = morphing;
    update();
}

void IndicatorPanel::paintEvent(QPaintEvent*) {
    if (!morphing_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    double radius = std::min(r.width(), r.height()) / 2;
    painter.setPen(QPen(withAlpha(Qt::white, 0.12), 1));
    painter.setBrush(withAlpha(kDark, 0.85));
    painter.drawRoundedRect(r, radius, radius);
}

namespace {
void runAnimation(QObject* target, const QByteArray& property, const QVariant& end, double seconds, QEasingCurve curve,
                  std::function<void()> done) {
    auto* animation = new QPropertyAnimation(target, property);
    animation->setDuration(static_cast<int>(seconds * 1000));
    animation->setEndValue(end);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QPropertyAnimation::finished, [done = std::move(done)] { if (done) done(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
}  // namespace

void IndicatorPanel::fadeContent(double alpha, double seconds, std::function<void()> done) {
    // The content's fade: the window's opacity stands in, the dark shape stays drawn behind it.
    runAnimation(this, "windowOpacity", std::max(alpha, 0.3), seconds, QEasingCurve::Linear, std::move(done));
}

void IndicatorPanel::animateFrame(const Rect& f, double seconds, Curve curve, std::function<void()> done) {
    QEasingCurve easing = curve == Curve::overshoot ? QEasingCurve(QEasingCurve::OutBack) : QEasingCurve(QEasingCurve::InOutQuad);
    runAnimation(this, "geometry",
                 QRect(static_cast<int>(f.x), static_cast<int>(f.y), static_cast<int>(f.w), static_cast<int>(f.h)), seconds,
                 easing, [this, done = std::move(done)] {
                     refresh();
                     if (done) done();
                 });
}

void IndicatorPanel::fadeWindow(double alpha, double seconds, std::function<void()> done) {
    runAnimation(this, "windowOpacity", alpha, seconds, QEasingCurve::Linear, std::move(done));
}

void IndicatorPanel::watchOutsideClicks(std::function<void()> outside) {
    outside_ = std::move(outside);
    qApp->installEventFilter(this);
}

void IndicatorPanel::stopWatchingClicks() {
    outside_ = nullptr;
    qApp->removeEventFilter(this);
}

bool IndicatorPanel::eventFilter(QObject* watched, QEvent* event) {
    if (outside_ && event->type() == QEvent::MouseButtonPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() != this) {
            auto outside = outside_;
            outside();
        }
    }
    return QWidget::eventFilter(watched, event);  // the click goes on unchanged
}

void IndicatorPanel::mousePressEvent(QMouseEvent* event) {
    auto global = event->globalPosition();
    drag_.press(global.x(), global.y(), x(), y());
    QWidget::mousePressEvent(event);
}

void IndicatorPanel::mouseMoveEvent(QMouseEvent* event) {
    auto global = event->globalPosition();
    switch (drag_.drag(global.x(), global.y())) {
    case BannerDrag::Action::releaseOutsideThenMove:
        // The pressed button lets go outside itself, so it does not act.
        if (auto* pressed = QApplication::mouseButtons() ? childAt(mapFromGlobal(global.toPoint())) : nullptr) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-10000, -10000), QPointF(-10000, -10000),
                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(pressed, &release);
        }
        [[fallthrough]];
    case BannerDrag::Action::move:
        move(static_cast<int>(drag_.origin().first), static_cast<int>(drag_.origin().second));
        return;
    default:
        QWidget::mouseMoveEvent(event);
    }
}

void IndicatorPanel::mouseReleaseEvent(QMouseEvent* event) {
    if (drag_.release() == BannerDrag::Action::dragEnded) {
        if (dragEnded_) dragEnded_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

std::function<std::unique_ptr<IndicatorWindow>()> indicatorPanelMaker(
    std::weak_ptr<SessionIndicator> weak, std::function<QWidget*(std::function<void()> close)> detailsContent) {
    return [weak, detailsContent]() -> std::unique_ptr<IndicatorWindow> {
        auto indicator = weak.lock();
        if (!indicator) return nullptr;
        auto hook = [weak](std::function<void()> SessionIndicator::*member) {
            return [weak, member] {
                if (auto s = weak.lock(); s && (*s).*member) ((*s).*member)();
            };
        };
        IndicatorActions actions;
        actions.toggleHidden = hook(&SessionIndicator::onToggleHidden);
        actions.toggleMic = hook(&SessionIndicator::onToggleMic);
        actions.end = hook(&SessionIndicator::onEnd);
        actions.details = [weak] {
            if (auto s = weak.lock()) s->setDetailsOpen(!s->model().detailsOpen);
        };
        actions.collapse = [weak] {
            if (auto s = weak.lock()) s->shrink();
        };
        actions.expand = [weak] {
            if (auto s = weak.lock()) s->setCollapsed(false);
        };
        actions.detailsContent = detailsContent;
        actions.closeDetails = [weak] {
            if (auto s = weak.lock()) s->setDetailsOpen(false);
        };
        return std::make_unique<IndicatorPanel>(indicator->model(), std::move(actions), [weak] {
            if (auto s = weak.lock()) s->dragEnded();
        });
    };
}

std::vector<Screen> desktopScreens() {
    std::vector<Screen> out;
    auto add = [&](QScreen* screen) {
        if (!screen) return;
        auto f = screen->geometry(), v = screen->availableGeometry();
        out.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                       {double(v.x()), double(v.y()), double(v.width()), double(v.height())}});
    };
    auto* primary = QGuiApplication::primaryScreen();
    add(primary);
    for (auto* screen : QGuiApplication::screens())
        if (screen != primary) add(screen);
    return out;
}

QImage menuBarImage(const QImage& symbol, int count) {
    QString label = count >= 2 ? QString::number(count) : QString();
    QFont font;
    font.setPointSizeF(11);
    font.setWeight(QFont::DemiBold);
    QFontMetricsF metrics(font);
    double labelWidth = label.isEmpty() ? 0 : std::ceil(metrics.horizontalAdvance(label)) + 3;
    double symbolWidth = symbol.isNull() ? 0 : symbol.width() * 15.0 / std::max(1, symbol.height());
    const int height = 18;
    QImage image(static_cast<int>(std::ceil(10 + symbolWidth + labelWidth)), height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(175, 82, 222));
    painter.drawRoundedRect(QRectF(0, 0, image.width(), height), 5, 5);
    if (!symbol.isNull()) {
        // The symbol turned white: drawn alone, then white over what it covers.
        QImage white(static_cast<int>(std::ceil(symbolWidth)), 15, QImage::Format_ARGB32_Premultiplied);
        white.fill(Qt::transparent);
        QPainter tint(&white);
        tint.drawImage(QRectF(0, 0, symbolWidth, 15), symbol);
        tint.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        tint.fillRect(white.rect(), Qt::white);
        tint.end();
        painter.drawImage(QPointF(5, std::round((height - 15) / 2.0)), white);
    }
    if (!label.isEmpty()) {
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The label's bottom sits that far above the image's bottom edge.
        double bottom = std::round((height - metrics.capHeight()) / 2 - 1);
        painter.drawText(QPointF(5 + symbolWidth + 3, height - bottom), label);
    }
    return image;
}

}  // namespace kn
