#pragma once
// The main window's small status views: the banner while the server demands a newer version, the
// banners of the server's notices (critical ones and the others), the banner while the team's access
// rules refuse this computer's account requests, and the card with which a customer asks the IT support
// for help. Each shows nothing at all while its condition is not met.

#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace kn {
class AppNotices;
class HelpAsk;
}  // namespace kn

namespace kn::ui {

class UpdateRequiredBanner : public QFrame {
public:
    // minimum: the version the server demands, none while it demands none. updateNow: the update
    // check; empty: the button does nothing.
    UpdateRequiredBanner(std::function<std::optional<std::string>()> minimum, std::function<void()> updateNow,
                         QWidget* parent = nullptr);
    void refresh();

private:
    std::function<std::optional<std::string>()> minimum_;
};

class AccessRefusalBanner : public QFrame {
public:
    // refusal: the access rules' sentence, none while nothing is refused. tryAgain: asks the server for
    // the account again; it runs only while hasToken() says an account token is stored.
    AccessRefusalBanner(std::function<std::optional<std::string>()> refusal, std::function<bool()> hasToken,
                        std::function<void()> tryAgain, QWidget* parent = nullptr);
    void refresh();

private:
    std::function<std::optional<std::string>()> refusal_;
    QLabel* text_;
};

class AppNoticeBanners : public QWidget {
public:
    // One banner per shown notice of the kind (critical or not), in the store's order. openLink opens a
    // notice's link with the system's handler.
    AppNoticeBanners(AppNotices& notices, bool critical, std::function<void(const std::string&)> openLink,
                     QWidget* parent = nullptr);
    void refresh();

private:
    AppNotices& notices_;
    bool critical_;
    std::function<void(const std::string&)> openLink_;
    QVBoxLayout* list_;
};

class HelpAskCard : public QFrame {
public:
    explicit HelpAskCard(HelpAsk& help, QWidget* parent = nullptr);
    ~HelpAskCard() override;
    void refresh();

    bool writing() const { return writing_; }
    QPlainTextEdit* editor() const { return editor_; }
    QLabel* statusLine() const { return status_; }

private:
    void setWriting(bool writing);

    HelpAsk& help_;
    bool writing_ = false;
    QVBoxLayout* content_;
    QLabel* status_ = nullptr;
    QPointer<QPlainTextEdit> editor_;
    std::string message_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The shared form of the three banners: a tinted rounded frame with a coloured symbol, the text, a
// spacer and an optional action button.
QFrame* makeBanner(QWidget* parent, const char* objectName, const char* symbol, const char* colour,
                   const char* tint);

}  // namespace kn::ui
