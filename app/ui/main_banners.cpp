#include "app/ui/main_banners.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/mainwindow/help_requests.h"
#include "app/notices/app_notices.h"
#include "app/ui/form_helpers.h"

namespace kn::ui {

namespace {

QLabel* symbolLabel(const char* symbol, const char* colour) {
    auto* mark = new QLabel;
    QIcon icon = QIcon::fromTheme(QString::fromStdString(symbolName(symbol)));
    if (!icon.isNull()) mark->setPixmap(icon.pixmap(16, 16));
    else mark->setText("●");
    mark->setStyleSheet(QString("color: %1;").arg(colour));
    mark->setAlignment(Qt::AlignTop);
    return mark;
}

QLabel* wrappedText(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QFont captionFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

}  // namespace

QFrame* makeBanner(QWidget* parent, const char* objectName, const char* symbol, const char* colour,
                   const char* tint) {
    auto* frame = qobject_cast<QFrame*>(parent);
    if (!frame) frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setStyleSheet(QString("#%1 { background: %2; border-radius: 8px; }").arg(objectName, tint));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    row->addWidget(symbolLabel(symbol, colour));
    return frame;
}

// ---- update required ---------------------------------------------------------------------------------

UpdateRequiredBanner::UpdateRequiredBanner(std::function<std::optional<std::string>()> minimum,
                                           std::function<void()> updateNow, QWidget* parent)
    : QFrame(parent), minimum_(std::move(minimum)) {
    makeBanner(this, "updateRequiredBanner", "arrow.down.circle.fill", "#ff9500", "rgba(255,149,0,31)");
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->addWidget(wrappedText("Kestrelon needs an update to keep working with the server."), 1);
    auto* button = new QPushButton("Update Now");
    button->setObjectName("updateNow");
    connect(button, &QPushButton::clicked, this, [updateNow = std::move(updateNow)] {
        if (updateNow) updateNow();
    });
    row->addWidget(button, 0, Qt::AlignTop);
    refresh();
}

void UpdateRequiredBanner::refresh() { setVisible(minimum_ && minimum_().has_value()); }

// ---- access refusal ----------------------------------------------------------------------------------

AccessRefusalBanner::AccessRefusalBanner(std::function<std::optional<std::string>()> refusal,
                                         std::function<bool()> hasToken, std::function<void()> tryAgain,
                                         QWidget* parent)
    : QFrame(parent), refusal_(std::move(refusal)) {
    makeBanner(this, "accessRefusalBanner", "lock.shield.fill", "#ff9500", "rgba(255,149,0,31)");
    auto* row = static_cast<QHBoxLayout*>(layout());
    text_ = wrappedText("");
    row->addWidget(text_, 1);
    auto* button = new QPushButton("Try Again");
    button->setObjectName("tryAgain");
    connect(button, &QPushButton::clicked, this,
            [hasToken = std::move(hasToken), tryAgain = std::move(tryAgain)] {
                if (hasToken && hasToken() && tryAgain) tryAgain();
            });
    row->addWidget(button, 0, Qt::AlignTop);
    refresh();
}

void AccessRefusalBanner::refresh() {
    auto refusal = refusal_ ? refusal_() : std::nullopt;
    if (refusal) text_->setText(QString::fromStdString(*refusal));
    setVisible(refusal.has_value());
}

// ---- the server's notices ----------------------------------------------------------------------------

AppNoticeBanners::AppNoticeBanners(AppNotices& notices, bool critical,
                                   std::function<void(const std::string&)> openLink, QWidget* parent)
    : QWidget(parent), notices_(notices), critical_(critical), openLink_(std::move(openLink)) {
    setObjectName(critical ? "criticalNotices" : "otherNotices");
    list_ = new QVBoxLayout(this);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    refresh();
}

void AppNoticeBanners::refresh() {
    clearLayout(list_);
    int count = 0;
    for (const AppNotices::Notice& notice : notices_.shown()) {
        if (notice.critical != critical_) continue;
        auto* banner = new QFrame;
        std::string name = "notice-" + std::to_string(count++);
        if (critical_) makeBanner(banner, name.c_str(), "exclamationmark.triangle.fill", "#ff3b30", "rgba(255,59,48,33)");
        else makeBanner(banner, name.c_str(), "info.circle.fill", "#007aff", "rgba(0,122,255,26)");
        banner->setProperty("noticeID", QString::fromStdString(notice.id));
        auto* row = static_cast<QHBoxLayout*>(banner->layout());
        auto* texts = new QVBoxLayout;
        texts->setSpacing(8);
        texts->addWidget(wrappedText(notice.text));
        if (notice.link) {
            auto* link = new QPushButton(QString::fromStdString(notice.linkText));
            link->setObjectName("noticeLink");
            link->setFlat(true);
            connect(link, &QPushButton::clicked, this, [this, url = *notice.link] {
                if (openLink_) openLink_(url);
            });
            texts->addWidget(link, 0, Qt::AlignLeft);
        }
        row->addLayout(texts, 1);
        auto* close = new QToolButton;
        close->setObjectName("closeNotice");
        close->setAutoRaise(true);
        QIcon icon = QIcon::fromTheme(QString::fromStdString(symbolName("xmark.circle.fill")));
        if (icon.isNull()) close->setText("✕");
        else close->setIcon(icon);
        close->setToolTip("Close");
        close->setAccessibleName("Close");
        connect(close, &QToolButton::clicked, this, [this, id = notice.id] { notices_.close(id); });
        row->addWidget(close, 0, Qt::AlignTop);
        list_->addWidget(banner);
    }
    setVisible(count > 0);
}

// ---- the help card -----------------------------------------------------------------------------------

HelpAskCard::HelpAskCard(HelpAsk& help, QWidget* parent) : QFrame(parent), help_(help) {
    setObjectName("helpAskCard");
    setStyleSheet("#helpAskCard { background: rgba(0,122,255,20); border-radius: 8px; }");
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(10, 10, 10, 10);
    content_->setSpacing(8);
    std::weak_ptr<bool> alive = alive_;
    help_.onChange = [previous = std::move(help_.onChange), alive, this] {
        if (previous) previous();
        if (!alive.expired()) refresh();
    };
    refresh();
}

HelpAskCard::~HelpAskCard() { *alive_ = false; }

void HelpAskCard::setWriting(bool writing) {
    writing_ = writing;
    if (!writing) message_.clear();
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void HelpAskCard::refresh() {
    if (editor_) message_ = editor_->toPlainText().toStdString();
    clearLayout(content_);
    status_ = nullptr;
    if (!help_.available && !help_.request) {
        setVisible(false);
        return;
    }
    setVisible(true);
    auto addButtons = [this](std::initializer_list<std::pair<const char*, std::function<void()>>> buttons,
                             bool spacerFirst) {
        auto* row = new QHBoxLayout;
        if (spacerFirst) row->addStretch();
        for (const auto& [title, action] : buttons) {
            auto* button = new QPushButton(title);
            button->setObjectName(title);
            connect(button, &QPushButton::clicked, this, action);
            row->addWidget(button);
        }
        content_->addLayout(row);
        return row;
    };
    if (const auto& request = help_.request) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        if (request->status == HelpAsk::Status::waiting) {
            auto* spinner = new QProgressBar;
            spinner->setRange(0, 0);
            spinner->setFixedSize(16, 16);
            spinner->setTextVisible(false);
            line->addWidget(spinner, 0, Qt::AlignTop);
        } else if (request->status == HelpAsk::Status::declined) {
            line->addWidget(symbolLabel("checkmark.circle", "palette(placeholder-text)"));
        } else {
            line->addWidget(symbolLabel("person.wave.2.fill", "#34c759"));
        }
        status_ = wrappedText(helpStatusText(*request, help_.team));
        status_->setObjectName("helpStatus");
        line->addWidget(status_, 1);
        content_->addLayout(line);
        if (request->reply) {
            auto* box = new QFrame;
            box->setObjectName("helpReply");
            box->setStyleSheet("#helpReply { background: palette(base); border-radius: 6px; }");
            auto* boxLayout = new QVBoxLayout(box);
            boxLayout->setContentsMargins(8, 8, 8, 8);
            boxLayout->setSpacing(2);
            auto* heading = wrappedText(helpReplyHeading(*request, help_.team));
            heading->setFont(captionFont(heading->font()));
            heading->setForegroundRole(QPalette::PlaceholderText);
            boxLayout->addWidget(heading);
            auto* reply = wrappedText(*request->reply);
            reply->setTextInteractionFlags(Qt::TextSelectableByMouse);
            boxLayout->addWidget(reply);
            content_->addWidget(box);
        }
        if (request->status == HelpAsk::Status::declined) {
            addButtons({{"OK", [this] { help_.statusChanged(); }},
                        {"Ask Again…",
                         [this] {
                             help_.statusChanged();
                             setWriting(true);
                         }}},
                       true);
        } else {
            addButtons({{"Cancel Request", [this] { help_.cancel(); }}}, true);
        }
    } else if (writing_) {
        content_->addWidget(new QLabel("What's the problem? (optional)"));
        editor_ = new QPlainTextEdit;
        editor_->setObjectName("helpMessage");
        editor_->setFixedHeight(64);
        editor_->setPlainText(QString::fromStdString(message_));
        content_->addWidget(editor_);
        auto* row = new QHBoxLayout;
        auto* cancel = new QPushButton("Cancel");
        cancel->setObjectName("Cancel");
        connect(cancel, &QPushButton::clicked, this, [this] { setWriting(false); });
        row->addWidget(cancel);
        row->addStretch();
        auto* send = new QPushButton("Send Request");
        send->setObjectName("Send Request");
        send->setDefault(true);
        send->setEnabled(!help_.sending);
        connect(send, &QPushButton::clicked, this, [this] {
            std::string message = editor_ ? editor_->toPlainText().toStdString() : message_;
            editor_ = nullptr;
            help_.ask(message);
            setWriting(false);
        });
        row->addWidget(send);
        content_->addLayout(row);
    } else {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(symbolLabel("lifepreserver", "palette(highlight)"));
        status_ = wrappedText(helpIdleLine(help_.team));
        status_->setObjectName("helpIdle");
        line->addWidget(status_, 1);
        auto* ask = new QPushButton("Ask for Help…");
        ask->setObjectName("Ask for Help…");
        connect(ask, &QPushButton::clicked, this, [this] { setWriting(true); });
        line->addWidget(ask, 0, Qt::AlignTop);
        content_->addLayout(line);
    }
    if (!writing_ || help_.request) editor_ = nullptr;
    if (help_.problem) {
        auto* problem = wrappedText(*help_.problem);
        problem->setObjectName("helpProblem");
        problem->setFont(captionFont(problem->font()));
        problem->setStyleSheet("color: #ff9500;");
        content_->addWidget(problem);
    }
}

}  // namespace kn::ui
