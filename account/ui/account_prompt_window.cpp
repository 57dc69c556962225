#include "account/ui/account_prompt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/text/localized.h"

namespace kn::ui {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString tr(const char* english) { return qs(text::localized(english)); }

// The header: a blue gradient with three little screens joined by connectors.
class PromptHeader : public QWidget {
public:
    PromptHeader() { setFixedHeight(150); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.04, 0.39, 0.84));
        gradient.setColorAt(1, QColor::fromRgbF(0.35, 0.63, 1.0));
        p.fillRect(rect(), gradient);
        const int widths[] = {82, 96, 82};
        const int connector = 9 + 40 + 9 + 20;
        int total = widths[0] + widths[1] + widths[2] + 2 * connector;
        double x = (width() - total) / 2.0;
        double top = (height() - 65) / 2.0;
        for (int i = 0; i < 3; ++i) {
            QRectF screen(x, top, widths[i], 56);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgbF(0, 0, 0, 0.18));
            p.drawRoundedRect(screen.translated(0, 6), 8, 8);
            p.setBrush(QColor::fromRgbF(1, 1, 1, 0.94));
            p.drawRoundedRect(screen, 8, 8);
            double stand = widths[i] * 0.4;
            p.setBrush(QColor::fromRgbF(1, 1, 1, 0.75));
            p.drawRoundedRect(QRectF(x + (widths[i] - stand) / 2, top + 61, stand, 4), 2, 2);
            x += widths[i];
            if (i < 2) {
                double y = top + 28 - 4;
                p.setBrush(Qt::white);
                p.drawEllipse(QRectF(x + 10, y - 4.5, 9, 9));
                p.setBrush(QColor::fromRgbF(1, 1, 1, 0.75));
                p.drawRect(QRectF(x + 19, y - 1, 40, 2));
                p.setBrush(Qt::white);
                p.drawEllipse(QRectF(x + 59, y - 4.5, 9, 9));
                x += connector;
            }
        }
    }
};

QLabel* secondary(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QPushButton* linkButton(const QString& title) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("color: palette(link); border: none; text-align: left;");
    return button;
}

QWidget* card(const char* symbol, const char* title, const char* text) {
    auto* box = new QWidget;
    box->setObjectName("card");
    box->setStyleSheet("#card { border: 1px solid rgba(128,128,128,64); border-radius: 10px; }");
    box->setMinimumHeight(92);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(4);
    auto* icon = new QLabel;
    icon->setPixmap(QIcon::fromTheme(symbol).pixmap(20, 20));
    icon->setFixedHeight(20);
    auto* heading = new QLabel(tr(title));
    QFont bold = heading->font();
    bold.setPointSizeF(12.5);
    bold.setWeight(QFont::DemiBold);
    heading->setFont(bold);
    auto* body = secondary(tr(text));
    column->addWidget(icon);
    column->addWidget(heading);
    column->addWidget(body);
    column->addStretch();
    return box;
}

class PromptWindowHandle final : public AccountPrompt::Window {
public:
    explicit PromptWindowHandle(AccountPromptWindow* window) : window_(window) {
        window_->onWillClose = [this] {
            if (onWillClose) onWillClose();
        };
    }
    ~PromptWindowHandle() override {
        if (window_) {
            window_->onWillClose = nullptr;
            window_->deleteLater();
        }
    }
    void center() override {
        if (auto* screen = window_ ? window_->screen() : nullptr)
            window_->move(screen->availableGeometry().center() - window_->rect().center());
    }
    void makeKeyAndOrderFront() override {
        if (!window_) return;
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    bool isVisible() const override { return window_ && window_->isVisible(); }
    void close() override {
        if (window_) window_->close();
    }

private:
    QPointer<AccountPromptWindow> window_;
};

}  // namespace

AccountPromptWindow::AccountPromptWindow(std::vector<AccountPrompt::Computer> computers, int days,
                                         AccountPrompt::Done done)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      form_(AccountPromptForm::make(std::move(computers), days, std::move(done))) {
    setWindowTitle(tr("Create Free Account"));
    setFixedWidth(600);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PromptHeader);
    pages_ = new QWidget;
    auto* pageLayout = new QVBoxLayout(pages_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    // The form.
    auto* formPage = new QWidget;
    auto* column = new QVBoxLayout(formPage);
    column->setContentsMargins(28, 22, 28, 22);
    column->setSpacing(14);
    auto* title = new QLabel(tr("You're using Kestrelon for real now"));
    QFont titleFont = title->font();
    titleFont.setPointSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    auto* heading = new QVBoxLayout;
    heading->setSpacing(6);
    heading->addWidget(title);
    heading->addWidget(secondary(qs(form_->subtitle())));
    column->addLayout(heading);
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    cards->addWidget(card("rectangle.on.rectangle", "Address book everywhere", "Groups, tags and notes – in sync."), 1);
    cards->addWidget(card("lock", "Passwords with them", "End-to-end encrypted."), 1);
    cards->addWidget(card("list.bullet", "One session log", "Every connection, from every device."), 1);
    column->addLayout(cards);

    auto* emailRow = new QHBoxLayout;
    emailRow->setSpacing(10);
    email_ = new QLineEdit;
    email_->setPlaceholderText(tr("Email address"));
    email_->setFixedHeight(32);
    primary_ = new QPushButton;
    primary_->setDefault(true);
    emailRow->addWidget(email_, 1);
    emailRow->addWidget(primary_);
    column->addLayout(emailRow);

    problemRow_ = new QWidget;
    auto* problemLayout = new QHBoxLayout(problemRow_);
    problemLayout->setContentsMargins(0, 0, 0, 0);
    problemLayout->setSpacing(8);
    problem_ = new QLabel;
    problem_->setStyleSheet("color: red;");
    useSuggestion_ = linkButton({});
    problemLayout->addWidget(problem_);
    problemLayout->addWidget(useSuggestion_);
    problemLayout->addStretch();
    column->addWidget(problemRow_);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addWidget(secondary(tr("Free, no card.")));
    auto* already = linkButton(tr("Already have an account? Sign In"));
    bottom->addWidget(already);
    bottom->addStretch();
    auto* never = new QPushButton(tr("Don't ask again"));
    never->setFlat(true);
    auto* notNow = new QPushButton(tr("Not Now"));
    bottom->addWidget(never);
    bottom->addWidget(notNow);
    column->addLayout(bottom);
    pageLayout->addWidget(formPage);
    formPage_ = formPage;

    // The sent state.
    auto* sentPage = new QWidget;
    auto* sent = new QVBoxLayout(sentPage);
    sent->setContentsMargins(28, 22, 28, 22);
    sent->setSpacing(12);
    auto* envelope = new QLabel;
    envelope->setPixmap(QIcon::fromTheme("mail-unread", QIcon::fromTheme("envelope")).pixmap(22, 22));
    envelope->setFixedSize(44, 44);
    envelope->setAlignment(Qt::AlignCenter);
    envelope->setStyleSheet("background: rgba(10,100,215,31); border-radius: 12px;");
    sent->addWidget(envelope);
    auto* inbox = new QLabel(tr("Check your inbox"));
    inbox->setFont(titleFont);
    sent->addWidget(inbox);
    sentText_ = secondary({});
    sent->addWidget(sentText_);
    auto* waitRow = new QHBoxLayout;
    waitRow->setSpacing(6);
    waitRow->addWidget(secondary(tr("The email can take a few minutes.")));
    auto* openPage = linkButton(tr("Open Sign-Up Page"));
    waitRow->addWidget(openPage);
    waitRow->addStretch();
    sent->addLayout(waitRow);
    sentProblem_ = new QLabel;
    sentProblem_->setStyleSheet("color: red;");
    sent->addWidget(sentProblem_);
    auto* sentButtons = new QHBoxLayout;
    sentButtons->setSpacing(10);
    auto* change = new QPushButton(tr("Change Address"));
    change->setFlat(true);
    sendAgain_ = new QPushButton(tr("Send Again"));
    auto* signIn = new QPushButton(tr("Sign In"));
    auto* doneButton = new QPushButton(tr("Done"));
    sentButtons->addWidget(change);
    sentButtons->addStretch();
    sentButtons->addWidget(sendAgain_);
    sentButtons->addWidget(signIn);
    sentButtons->addWidget(doneButton);
    sent->addLayout(sentButtons);
    pageLayout->addWidget(sentPage);
    sentPage_ = sentPage;

    auto& form = *form_;
    connect(email_, &QLineEdit::textEdited, this, [&form](const QString& text) { form.setEmail(text.toStdString()); });
    connect(email_, &QLineEdit::returnPressed, this, [&form] { form.returnPressed(); });
    connect(primary_, &QPushButton::clicked, this, [&form] { form.primary(); });
    connect(useSuggestion_, &QPushButton::clicked, this, [&form] { form.useSuggestion(); });
    connect(already, &QPushButton::clicked, this, [&form] { form.alreadyHaveAccount(); });
    connect(never, &QPushButton::clicked, this, [&form] { form.dontAskAgain(); });
    connect(notNow, &QPushButton::clicked, this, [&form] { form.notNow(); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), formPage);
    connect(escape, &QShortcut::activated, this, [this, &form] {
        if (!showsSentState()) form.notNow();
    });
    connect(openPage, &QPushButton::clicked, this, [&form] { form.openSignUpPage(); });
    connect(change, &QPushButton::clicked, this, [&form] { form.changeAddress(); });
    connect(sendAgain_, &QPushButton::clicked, this, [&form] { form.sendAgain(); });
    connect(signIn, &QPushButton::clicked, this, [&form] { form.signInSent(); });
    connect(doneButton, &QPushButton::clicked, this, [&form] { form.doneSent(); });

    QPointer<AccountPromptWindow> self(this);
    form_->onChange = [self] {
        if (self) self->refresh();
    };
    form_->onRelayout = [self] {
        QTimer::singleShot(0, [self] {
            if (self) self->fit();
        });
    };
    refresh();
    adjustSize();
}

bool AccountPromptWindow::showsSentState() const { return sentPage_->isVisibleTo(this); }

void AccountPromptWindow::refresh() {
    auto& form = *form_;
    formPage_->setVisible(!form.sentTo());
    sentPage_->setVisible(form.sentTo().has_value());
    if (email_->text().toStdString() != form.email()) email_->setText(qs(form.email()));
    primary_->setText(qs(form.primaryTitle()));
    primary_->setEnabled(form.exists() || form.canCreate());
    problemRow_->setVisible(form.problem().has_value());
    problem_->setText(qs(form.problem().value_or("")));
    email_->setStyleSheet(form.problem() ? "border: 1px solid rgba(255,0,0,204); border-radius: 8px; padding: 0 10px;"
                                         : "border: 1px solid rgba(128,128,128,89); border-radius: 8px; padding: 0 10px;");
    useSuggestion_->setVisible(form.suggestion().has_value());
    useSuggestion_->setText(tr("Use ") + qs(form.suggestion().value_or("")));
    if (form.sentTo())
        sentText_->setText(qs(text::localized("We sent a link to ") + *form.sentTo() +
                              text::localized(". Create your account there – then sign in here with your new password: "
                                              "your computers and saved passwords go into the account.")));
    sentProblem_->setVisible(form.problem().has_value() && form.sentTo().has_value());
    sentProblem_->setText(qs(form.problem().value_or("")));
    sendAgain_->setEnabled(!form.busy());
}

void AccountPromptWindow::fit() {
    // Keep the top edge where it is: only the height follows the content.
    QPoint topLeft = frameGeometry().topLeft();
    pages_->layout()->activate();
    layout()->activate();
    resize(width(), sizeHint().height());
    move(topLeft);
}

void AccountPromptWindow::closeEvent(QCloseEvent* event) {
    if (onWillClose) onWillClose();
    event->accept();
}

std::shared_ptr<AccountPrompt::Window> makeAccountPromptWindow(std::vector<AccountPrompt::Computer> computers, int days,
                                                               AccountPrompt::Done done) {
    return std::make_shared<PromptWindowHandle>(new AccountPromptWindow(std::move(computers), days, std::move(done)));
}

void installAccountPrompt(std::function<QWidget*()> mainWindow, std::function<void()> openSignIn,
                          std::function<std::optional<std::vector<AccountPrompt::ViewerPhase>>()> viewerPhases,
                          std::function<std::optional<std::string>(const std::string&)> savedComputerName) {
    AccountPrompt::Hooks hooks;
    hooks.mainWindow = [mainWindow]() -> AccountPrompt::WindowId { return mainWindow ? mainWindow() : nullptr; };
    hooks.makeWindow = makeAccountPromptWindow;
    hooks.openSignIn = std::move(openSignIn);
    hooks.applicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
    hooks.keyWindow = []() -> AccountPrompt::WindowId { return QApplication::activeWindow(); };
    hooks.viewerPhases = std::move(viewerPhases);
    hooks.savedComputerName = std::move(savedComputerName);
    AccountPrompt::install(std::move(hooks));

    static bool observing = false;
    if (observing || !qApp) return;
    observing = true;
    QObject::connect(qApp, &QApplication::focusChanged, qApp, [](QWidget* old, QWidget* now) {
        QWidget* before = old ? old->window() : nullptr;
        QWidget* after = now ? now->window() : nullptr;
        if (after && after != before) AccountPrompt::windowBecameKey(after);
    });
}

}  // namespace kn::ui
