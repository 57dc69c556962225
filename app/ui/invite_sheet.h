#pragma once
// The invitation sheet: asks the server for an invitation link tied to the technician's profile,
// shows it and lets the technician copy it or hand it to the mail program with a ready letter.

#include <QDialog>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/json.h"
#include "viewer/viewer_controller.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace kn::ui {

class InviteSheet : public QDialog {
public:
    using Completion = std::function<void(std::expected<std::string, std::string>)>;
    // create: sends "invite_create" with the profile object (createInvite on the account store).
    // openAddress: hands the "mailto:" address to the system.
    InviteSheet(TechnicianProfile profile, std::function<void(Json profile, Completion)> create,
                std::function<void(const std::string&)> openAddress, QWidget* parent = nullptr);
    ~InviteSheet() override;

    // The portrait as the server takes it: the picture's largest centred square at 128 x 128, JPEG at
    // quality 72, Base64; none when the data holds no picture.
    static std::optional<std::string> portrait(const std::string& base64Picture);

    QLineEdit* link() const { return link_; }
    QLabel* error() const { return error_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* emailButton() const { return email_; }
    const std::optional<std::string>& url() const { return url_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void request();

    TechnicianProfile profile_;
    std::function<void(Json, Completion)> create_;
    std::function<void(const std::string&)> openAddress_;
    std::optional<std::string> url_;
    bool copied_ = false;
    QStackedLayout* block_;
    QLineEdit* link_;
    QLabel* error_;
    QPushButton* copy_;
    QPushButton* email_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace kn::ui
