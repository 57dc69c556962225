#include "app/ui/brand_card.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"

namespace kn::ui {

namespace {

QString cssColor(const RGBA& c) {
    return QString("rgba(%1,%2,%3,%4)")
        .arg(qRound(c.r * 255))
        .arg(qRound(c.g * 255))
        .arg(qRound(c.b * 255))
        .arg(qRound(c.a * 255));
}

std::optional<QImage> decoded(const Branding::Bytes& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes->data(), static_cast<int>(bytes->size()))) return std::nullopt;
    return image;
}

// The logo scaled to fit the box, never enlarged.
std::optional<QPixmap> fittedLogo(const Branding& branding, int width, int height) {
    auto image = decoded(branding.logo);
    if (!image || image->isNull()) return std::nullopt;
    QImage fitted = image->width() > width || image->height() > height
                        ? image->scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : *image;
    return QPixmap::fromImage(fitted);
}

QPixmap tinted(const QPixmap& pixmap, const QColor& colour) {
    QPixmap result(pixmap.size());
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), colour);
    return result;
}

QFont scaled(const QFont& base, double factor, bool bold = false) {
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

QLabel* linkedLabel(const std::string& text, const QString& colour, const QFont& font) {
    auto* label = new QLabel(brandLinkedHtml(text, Branding::links(text)));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setOpenExternalLinks(true);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    label->setFont(font);
    if (!colour.isEmpty()) label->setStyleSheet(QString("color: %1;").arg(colour));
    return label;
}

// The hours and the contact lines.
QWidget* contactBlock(const Branding& branding, const BrandTones& palette, const QFont& base) {
    const auto& info = *branding.info;
    auto contacts = branding.contactLines();
    if (info.hours.empty() && contacts.empty()) return nullptr;
    QString secondary = palette.secondary ? cssColor(*palette.secondary) : QString();
    auto* block = new QWidget;
    block->setObjectName("brandContacts");
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    QFont caption = scaled(base, 0.85);
    if (!info.hours.empty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        auto* clock = new QLabel;
        QIcon icon = QIcon::fromTheme(QString::fromStdString(symbolName("clock")));
        if (!icon.isNull()) clock->setPixmap(icon.pixmap(12, 12));
        row->addWidget(clock, 0, Qt::AlignTop);
        auto* hours = linkedLabel(info.hours, secondary, caption);
        hours->setObjectName("brandHours");
        row->addWidget(hours, 1);
        row->setContentsMargins(0, 0, 0, contacts.empty() ? 0 : 3);
        column->addLayout(row);
    }
    for (const std::string& line : contacts) {
        auto links = Branding::lineLinks(line, true);
        auto* label = new QLabel;
        label->setFont(caption);
        label->setObjectName("brandContact");
        if (!secondary.isEmpty()) label->setStyleSheet(QString("color: %1;").arg(secondary));
        if (!links.empty()) {
            label->setTextFormat(Qt::RichText);
            label->setText(QString("<a href=\"%1\" style=\"text-decoration: none; color: inherit;\">%2</a>")
                               .arg(QString::fromStdString(links.front().url).toHtmlEscaped(),
                                    QString::fromStdString(line).toHtmlEscaped()));
            label->setOpenExternalLinks(true);
            label->setCursor(Qt::PointingHandCursor);
            label->setProperty("url", QString::fromStdString(links.front().url));
            label->setContextMenuPolicy(Qt::CustomContextMenu);
            QObject::connect(label, &QLabel::customContextMenuRequested, label, [label, line](const QPoint& at) {
                QMenu menu;
                menu.addAction("Copy", [line] {
                    QApplication::clipboard()->clear();
                    QApplication::clipboard()->setText(QString::fromStdString(line));
                });
                menu.exec(label->mapToGlobal(at));
            });
        } else {
            label->setTextFormat(Qt::PlainText);
            label->setText(QString::fromStdString(line));
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        column->addWidget(label);
    }
    return block;
}

}  // namespace

QString brandLinkedHtml(const std::string& text, const std::vector<Branding::Link>& links) {
    QString html;
    std::size_t at = 0;
    auto plain = [](std::string_view part) {
        return QString::fromUtf8(part.data(), static_cast<qsizetype>(part.size())).toHtmlEscaped().replace('\n', "<br>");
    };
    for (const auto& link : links) {
        if (link.start < at || link.start + link.length > text.size()) continue;
        html += plain(std::string_view(text).substr(at, link.start - at));
        html += QString("<a href=\"%1\">%2</a>")
                    .arg(QString::fromStdString(link.url).toHtmlEscaped(),
                         plain(std::string_view(text).substr(link.start, link.length)));
        at = link.start + link.length;
    }
    html += plain(std::string_view(text).substr(at));
    return html;
}

BrandCard::BrandCard(Branding& branding, QWidget* parent) : QFrame(parent), branding_(branding) {
    setObjectName("brandCard");
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(0, 0, 0, 0);
    std::weak_ptr<bool> alive = alive_;
    branding_.onChange = [previous = std::move(branding_.onChange), alive, this] {
        if (previous) previous();
        if (!alive.expired()) refresh();
    };
    refresh();
}

BrandCard::~BrandCard() { *alive_ = false; }

bool BrandCard::darkScheme() const { return palette().color(QPalette::Window).lightness() < 128; }

void BrandCard::contextMenuEvent(QContextMenuEvent* event) {
    if (look_.variant == BrandCardLook::Variant::none) return;
    QMenu menu;
    menu.addAction("Don't Show This Card", [this] { removeBrandCard(branding_); });
    menu.exec(event->globalPos());
}

void BrandCard::refresh() {
    clearLayout(content_);
    look_ = brandCardLook(branding_, darkScheme());
    if (look_.variant == BrandCardLook::Variant::none) {
        setVisible(false);
        return;
    }
    setVisible(true);
    const auto& info = *branding_.info;
    if (look_.variant == BrandCardLook::Variant::picture) {
        setStyleSheet("");
        content_->setContentsMargins(0, 0, 0, 0);
        content_->setSpacing(6);
        auto* picture = new QLabel;
        picture->setObjectName("brandPicture");
        picture->setAccessibleName(QString::fromStdString(info.name));
        if (auto image = decoded(branding_.image)) {
            int width = std::max(1, this->width() > 0 ? this->width() : 360);
            QImage fitted = image->scaled(width, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            picture->setPixmap(QPixmap::fromImage(fitted));
        }
        content_->addWidget(picture);
        if (QWidget* block = contactBlock(branding_, BrandTones{}, font())) content_->addWidget(block);
        return;
    }
    QString background = look_.background ? cssColor(*look_.background) : QString("rgba(127,127,127,11)");
    setStyleSheet(QString("#brandCard { background: %1; border-radius: 10px; }").arg(background));
    content_->setContentsMargins(12, 12, 12, 12);
    content_->setSpacing(8);
    QString primary = look_.palette.primary ? cssColor(*look_.palette.primary) : QString();
    QString secondary = look_.palette.secondary ? cssColor(*look_.palette.secondary) : QString();

    auto* title = new QHBoxLayout;
    title->setSpacing(14);
    if (look_.logo != BrandCardLook::LogoTile::none) {
        auto* tile = new QLabel;
        tile->setObjectName("brandLogo");
        bool plate = look_.logo == BrandCardLook::LogoTile::plate;
        if (auto logo = plate ? fittedLogo(branding_, 108, 44) : fittedLogo(branding_, 120, 56)) {
            QPixmap shown = *logo;
            if (look_.logo == BrandCardLook::LogoTile::templated)
                shown = tinted(shown, look_.palette.primary ? QColor::fromRgbF(look_.palette.primary->r,
                                                                                look_.palette.primary->g,
                                                                                look_.palette.primary->b)
                                                            : palette().color(QPalette::WindowText));
            tile->setPixmap(shown);
            if (plate) {
                int grey = qRound(look_.plateWhite * 255);
                tile->setContentsMargins(6, 6, 6, 6);
                tile->setStyleSheet(QString("background: rgb(%1,%1,%1); border-radius: 6px;").arg(grey));
            }
        }
        title->addWidget(tile);
    }
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* support = new QLabel("Your IT support");
    support->setFont(scaled(font(), 0.85));
    if (!secondary.isEmpty()) support->setStyleSheet(QString("color: %1;").arg(secondary));
    else support->setForegroundRole(QPalette::PlaceholderText);
    names->addWidget(support);
    auto* name = new QLabel(QString::fromStdString(info.name));
    name->setObjectName("brandName");
    name->setTextFormat(Qt::PlainText);
    name->setFont(scaled(font(), 1.0, true));
    if (!primary.isEmpty()) name->setStyleSheet(QString("color: %1;").arg(primary));
    names->addWidget(name);
    title->addLayout(names);
    title->addStretch();
    content_->addLayout(title);
    if (!info.text.empty()) {
        auto* text = linkedLabel(info.text, primary, font());
        text->setObjectName("brandText");
        content_->addWidget(text);
    }
    if (QWidget* block = contactBlock(branding_, look_.palette, font())) content_->addWidget(block);
}

}  // namespace kn::ui
