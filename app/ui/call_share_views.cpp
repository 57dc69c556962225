#include "app/ui/call_share_views.h"

#include <unistd.h>

#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/display/display.h"
#include "platform/windowlist/window_at_point.h"

namespace kn::ui {

namespace {
QPointer<SharePickerView> openPicker;
QPointer<SharingNoteView> note;
}  // namespace

SharePickerView::SharePickerView(std::vector<hostside::ShareCandidate> candidates, Picked picked, QWidget* parent)
    : QDialog(parent), candidates_(std::move(candidates)), picked_(std::move(picked)), list_(new QListWidget(this)) {
    setWindowTitle(QStringLiteral("Share"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Choose what to share:"), this));
    for (const auto& c : candidates_) list_->addItem(label(c));
    if (!candidates_.empty()) list_->setCurrentRow(0);
    layout->addWidget(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    auto* share = buttons->addButton(QStringLiteral("Share"), QDialogButtonBox::AcceptRole);
    share->setEnabled(!candidates_.empty());
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    // One answer per picker: the chosen candidate, or nothing on a cancel.
    connect(this, &QDialog::finished, this, [this](int result) {
        auto picked = std::exchange(picked_, nullptr);
        if (!picked) return;
        int row = list_->currentRow();
        if (result == QDialog::Accepted && row >= 0 && row < static_cast<int>(candidates_.size())) picked(candidates_[std::size_t(row)]);
        else picked(std::nullopt);
    });
}

QString SharePickerView::label(const hostside::ShareCandidate& c) {
    if (c.kind == hostside::ShareCandidate::Kind::screen)
        return c.title.empty() ? QStringLiteral("Entire Screen") : QStringLiteral("Entire Screen (%1)").arg(QString::fromStdString(c.title));
    QString text = QString::fromStdString(c.title);
    if (!c.app.empty()) text += QStringLiteral(" \u2014 ") + QString::fromStdString(c.app);
    return text;
}

std::vector<hostside::ShareCandidate> SharePickerView::candidates(const std::set<std::uint64_t>& excluded) {
    std::vector<hostside::ShareCandidate> out;
    auto monitors = display::monitors();
    for (const auto& m : monitors) {
        hostside::ShareCandidate c;
        c.id = m.id;
        if (monitors.size() > 1) c.title = m.name;
        c.width = m.pixelWidth, c.height = m.pixelHeight;
        out.push_back(std::move(c));
    }
    const int own = static_cast<int>(::getpid());
    for (const auto& w : windowlist::windowsFrontToBack()) {
        if (w.title.empty() || excluded.contains(w.window) || (w.pid && *w.pid == own)) continue;
        hostside::ShareCandidate c;
        c.kind = hostside::ShareCandidate::Kind::window;
        c.id = w.window;
        c.title = w.title;
        c.app = w.windowClass;
        c.pid = w.pid.value_or(0);
        c.width = w.width, c.height = w.height;
        out.push_back(std::move(c));
    }
    return out;
}

void SharePickerView::present(std::set<std::uint64_t> excluded, Picked picked) {
    if (openPicker) {
        openPicker->raise();
        openPicker->activateWindow();
        return;
    }
    openPicker = new SharePickerView(candidates(excluded), std::move(picked));
    openPicker->setAttribute(Qt::WA_DeleteOnClose);
    openPicker->show();
}

std::optional<std::uint64_t> SharePickerView::openNumber() {
    if (!openPicker || !openPicker->isVisible()) return std::nullopt;
    return static_cast<std::uint64_t>(openPicker->winId());
}

SharingNoteView::SharingNoteView(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), label_(new QLabel(this)),
      stop_(new QPushButton(QStringLiteral("Stop Sharing"), this)) {
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(stop_);
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (onStop_) onStop_();
    });
}

void SharingNoteView::present(const QString& text, std::function<void()> onStop) {
    label_->setText(text);
    onStop_ = std::move(onStop);
    adjustSize();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        auto area = screen->availableGeometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + 8);
    }
    show();
    raise();
}

QString SharingNoteView::text() const { return label_->text(); }

void SharingNoteView::showNote(const std::string& text, std::function<void()> onStop) {
    if (!note) note = new SharingNoteView();
    note->present(QString::fromStdString(text), std::move(onStop));
}

void SharingNoteView::hideNote() {
    if (note) note->hide();
}

std::optional<std::uint64_t> SharingNoteView::shownNumber() {
    if (!note || !note->isVisible()) return std::nullopt;
    return static_cast<std::uint64_t>(note->winId());
}

SharingNoteView* SharingNoteView::current() { return note; }

}  // namespace kn::ui
