#include "host/ui/question_alert.h"

#include <QMessageBox>
#include <QPushButton>
#include <memory>

namespace kn::ui {

QWidget* askQuestion(const Question& question, std::function<void(bool)> done) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(QStringLiteral("Kestrelon"));
    box->setText(QString::fromStdString(question.title));
    box->setInformativeText(QString::fromStdString(question.message));
    auto* yes = box->addButton(QString::fromStdString(question.yes), QMessageBox::AcceptRole);
    auto* no = box->addButton(QString::fromStdString(question.no), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    // Answered once, whichever way the panel goes, unless its owner closed it.
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer] {
        if (!*answer || box->property("dismissed").toBool()) return;
        auto once = std::exchange(*answer, nullptr);
        once(box->clickedButton() == yes);
    });
    box->open();
    box->raise();
    box->activateWindow();
    return box;
}

void dismissQuestion(QWidget* panel) {
    if (!panel) return;
    panel->setProperty("dismissed", true);
    panel->close();
}

QWidget* askToWatchScreen(const std::string& name, std::function<void(bool)> done) {
    return askQuestion({name + " wants to show you their screen",
                        "A window opens with their screen. You only watch; you can close it any time.", "Watch", "Not Now"},
                       std::move(done));
}

}  // namespace kn::ui
