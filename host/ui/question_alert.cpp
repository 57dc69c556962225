#include "host/ui/question_alert.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <memory>

namespace kn::ui {

namespace {

QPointer<QWidget>& micPanel() {
    static QPointer<QWidget> panel;
    return panel;
}
QPointer<QWidget>& filesPanel() {
    static QPointer<QWidget> panel;
    return panel;
}

QWidget* showInSlot(QPointer<QWidget>& slot, const Question& question, std::function<void(bool)> done) {
    if (slot) dismissQuestion(slot);
    slot = askQuestion(question, std::move(done));
    return slot;
}

}  // namespace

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

QWidget* showMicQuestion(const std::string& technician, std::function<void(bool)> done) {
    return showInSlot(micPanel(),
                      {technician + " would like to hear you through your microphone",
                       "While it is on, the session banner shows it in orange \u2013 you can switch it off there at any time.",
                       "Allow", "Don't Allow"},
                      std::move(done));
}

QWidget* showFilesQuestion(const std::string& technician, std::function<void(bool)> done) {
    return showInSlot(filesPanel(),
                      {technician + " would like to open files on this computer",
                       "For the Remote Web Browser. If you allow it, " + technician +
                           " can browse, open and transfer this computer's files in this session \u2013 you can switch it "
                           "off under Permissions in the session banner at any time.",
                       "Allow", "Don't Allow"},
                      std::move(done));
}

void closeMicQuestion() { dismissQuestion(micPanel()); }
void closeFilesQuestion() { dismissQuestion(filesPanel()); }

}  // namespace kn::ui
