#pragma once
// The two questions a technician can put to the person at this computer during a session: to hear
// them through the microphone, and to let the remote web browser open this computer's files. Each
// kind has one panel at most; the owner closes it without an answer (time out, cancel, session end).

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

namespace kn::ui {

class QuestionPanel;

enum class QuestionKind { microphone, files };

struct QuestionTexts {
    const char* symbol;
    std::string title, message;
};
QuestionTexts questionTexts(QuestionKind kind, const std::string& technician);

// Shows the question, replacing one of the same kind that is still open (that one never answers).
// `answer` hears true for "Allow", false for "Don't Allow", after the panel is gone.
void showQuestion(QuestionKind kind, const std::string& technician, std::function<void(bool)> answer);
// Closes the question of that kind without an answer.
void closeQuestion(QuestionKind kind);
// The open panel of that kind, if any.
QuestionPanel* openQuestion(QuestionKind kind);

struct MicQuestionView {
    static void show(const std::string& technician, std::function<void(bool)> answer) {
        showQuestion(QuestionKind::microphone, technician, std::move(answer));
    }
};
struct FilesQuestionView {
    static void show(const std::string& technician, std::function<void(bool)> answer) {
        showQuestion(QuestionKind::files, technician, std::move(answer));
    }
};

// The panel: a tool window above the others on every workspace, shown without taking the focus, with
// no close button; Escape answers "Don't Allow" and no key answers "Allow".
class QuestionPanel : public QWidget {
public:
    QuestionPanel(QuestionKind kind, const std::string& technician, std::function<void(bool)> done);
    void setDone(std::function<void(bool)> done) { done_ = std::move(done); }
    void answer(bool allowed);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void(bool)> done_;
};

}  // namespace kn::ui
