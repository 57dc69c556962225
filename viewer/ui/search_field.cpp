#include "viewer/ui/search_field.h"

#include <QKeyEvent>
#include <QPointer>

#include "platform/dispatch/dispatch.h"

namespace kn {

SearchField::SearchField(const std::string& prompt, int focus, QWidget* parent) : QLineEdit(parent), focus_(focus) {
    setPlaceholderText(QString::fromStdString(prompt));
    setClearButtonEnabled(true);
    // Every edit counts at once, not only Return.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        const std::string now = text.toStdString();
        if (now == bound_) return;
        bound_ = now;
        if (onTextChanged) onTextChanged(now);
    });
}

void SearchField::update(const std::string& prompt, const std::string& text, int focus, std::function<void()> onDown,
                         std::function<void()> onReturn) {
    onDown_ = std::move(onDown);
    onReturn_ = std::move(onReturn);
    bound_ = text;
    // Equal text leaves the field alone, so the insertion point stays while typing.
    if (this->text().toStdString() != text) setText(QString::fromStdString(text));
    if (placeholderText().toStdString() != prompt) setPlaceholderText(QString::fromStdString(prompt));
    if (focus != focus_) {
        focus_ = focus;
        // On the next turn, when the field sits in its window.
        dispatch::onMainRunLoop([self = QPointer<SearchField>(this)] {
            if (self && self->window()) self->setFocus(Qt::OtherFocusReason);
        });
    }
}

void SearchField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Down && onDown_) return onDown_();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onReturn_) return onReturn_();
    QLineEdit::keyPressEvent(event);
}

}  // namespace kn
