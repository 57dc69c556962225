#include "app/ui/connect_view.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kn::ui {

ConnectView::ConnectView(SessionStarter& starter, std::function<void()> hide, std::function<bool()> hasAccountToken,
                         QWidget* parent)
    : QWidget(parent), model_(std::make_unique<ConnectModel>(starter)), hasAccountToken_(std::move(hasAccountToken)) {
    setObjectName("connectView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel("Connect to a remote computer");
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    titleRow->addStretch();
    if (hide) {
        hide_ = new QPushButton("Hide");
        hide_->setFlat(true);
        hide_->setCursor(Qt::PointingHandCursor);
        connect(hide_, &QPushButton::clicked, this, [hide = std::move(hide)] { hide(); });
        titleRow->addWidget(hide_);
    }
    column->addLayout(titleRow);

    auto* entry = new QHBoxLayout;
    entry->setSpacing(8);
    field_ = new QLineEdit;
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(16);
    field_->setFont(mono);
    field_->setPlaceholderText("ID or IP address");
    field_->setAccessibleName("ID or IP address");
    entry->addWidget(field_, 1);
    connect_ = new QPushButton("Connect");
    connect_->setDefault(true);
    entry->addWidget(connect_);
    moreButton_ = new QToolButton;
    moreButton_->setText("…");
    moreButton_->setAccessibleName("More");
    moreButton_->setPopupMode(QToolButton::InstantPopup);
    moreButton_->setStyleSheet("QToolButton::menu-indicator { image: none; }");
    more_ = new QMenu(moreButton_);
    moreButton_->setMenu(more_);
    entry->addWidget(moreButton_);
    column->addLayout(entry);

    error_ = new QLabel;
    error_->setObjectName("connectError");
    error_->setTextFormat(Qt::PlainText);  // probe texts carry names from other computers
    error_->setWordWrap(true);
    error_->setStyleSheet("color: red;");
    QFont caption = error_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    error_->setFont(caption);
    column->addWidget(error_);

    struct Item {
        const char* title;
        ConnectMode mode;
        bool call, video;
    };
    for (Item item : {Item{"Call", ConnectMode::screen, true, false}, Item{"Video Call", ConnectMode::screen, true, true},
                      Item{"Files Only", ConnectMode::files, false, false},
                      Item{"Terminal Only", ConnectMode::terminal, false, false}}) {
        more_->addAction(item.title, this, [this, item] {
            if (model_->canConnect()) model_->connect(item.mode, item.call, item.video);
        });
    }
    more_->addSeparator();
    more_->addAction("Invite Customer…", this, [this] {
        if (onInvite) onInvite();
    });
    connect(more_, &QMenu::aboutToShow, this, [this] { refresh(); });

    model_->clipboardText = []() -> std::optional<std::string> {
        QString text = QGuiApplication::clipboard()->text();
        if (text.isEmpty()) return std::nullopt;
        return text.toStdString();
    };
    model_->onChange = [this] { refresh(); };
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_->setRemoteID(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_->submit(); });
    connect(connect_, &QPushButton::clicked, this, [this] {
        if (model_->canConnect()) model_->connect(ConnectMode::screen);
    });
    refresh();
}

ConnectView::~ConnectView() { model_->onChange = nullptr; }

void ConnectView::refresh() {
    if (refreshing_) return;
    refreshing_ = true;
    QString text = QString::fromStdString(model_->remoteID());
    if (field_->text() != text) field_->setText(text);
    bool can = model_->canConnect();
    connect_->setEnabled(can);
    auto actions = more_->actions();
    for (int i = 0; i < 4 && i < actions.size(); ++i) actions[i]->setEnabled(can);
    if (!actions.isEmpty()) actions.back()->setEnabled(hasAccountToken_ && hasAccountToken_());
    error_->setText(QString::fromStdString(model_->error()));
    error_->setVisible(!model_->error().empty());
    refreshing_ = false;
}

}  // namespace kn::ui
