#pragma once
// The brand card of the main window: who the customer's IT support is and how to reach them, as the
// support company branded the program. Its context menu removes it ("Don't Show This Card").

#include <QFrame>
#include <memory>

#include "app/mainwindow/branding.h"

class QVBoxLayout;

namespace kn::ui {

class BrandCard : public QFrame {
public:
    explicit BrandCard(Branding& branding, QWidget* parent = nullptr);
    ~BrandCard() override;
    void refresh();

    const BrandCardLook& look() const { return look_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool darkScheme() const;

    Branding& branding_;
    BrandCardLook look_;
    QVBoxLayout* content_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A text with its web, e-mail and phone links made clickable (rich text with the text escaped).
QString brandLinkedHtml(const std::string& text, const std::vector<Branding::Link>& links);

}  // namespace kn::ui
