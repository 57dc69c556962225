#pragma once
// What the customer sees around a share into a call: the picker of the screen or window to share, and
// the floating note with its stop button while sharing. Each has one window at a time.

#include <QDialog>
#include <QListWidget>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/dispatch/call_host.h"

namespace kn::ui {

class SharePickerView : public QDialog {
public:
    using Picked = std::function<void(std::optional<hostside::ShareCandidate>)>;
    SharePickerView(std::vector<hostside::ShareCandidate> candidates, Picked picked, QWidget* parent = nullptr);

    // This computer's displays ("Entire Screen", with its name where there are several), then the windows
    // that have a title, front to back, without those windows and without this program's own.
    static std::vector<hostside::ShareCandidate> candidates(const std::set<std::uint64_t>& excluded);
    // Opens the picker over those candidates, or brings the open one forward; a cancel picks nothing.
    static void present(std::set<std::uint64_t> excluded, Picked picked);
    // The open picker's window number.
    static std::optional<std::uint64_t> openNumber();
    // The list's label of a candidate.
    static QString label(const hostside::ShareCandidate& candidate);

    QListWidget* list() const { return list_; }

private:
    std::vector<hostside::ShareCandidate> candidates_;
    Picked picked_;
    QListWidget* list_;
};

class SharingNoteView : public QWidget {
public:
    explicit SharingNoteView(QWidget* parent = nullptr);
    void present(const QString& text, std::function<void()> onStop);

    // The one note: shown with the text at the top of the primary screen, hidden, and its window number
    // while it is shown.
    static void showNote(const std::string& text, std::function<void()> onStop);
    static void hideNote();
    static std::optional<std::uint64_t> shownNumber();
    static SharingNoteView* current();

    QPushButton* stopButton() const { return stop_; }
    QString text() const;

private:
    QLabel* label_;
    QPushButton* stop_;
    std::function<void()> onStop_;
};

}  // namespace kn::ui
