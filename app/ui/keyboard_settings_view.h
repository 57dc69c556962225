#pragma once
// The "Keyboard" pane: what the technician's keyboard does during sessions, the two local shortcuts of
// the session window with their recorders, and the technician's key macros with their editor.

#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/settings/key_macros.h"
#include "app/settings/session_settings.h"
#include "platform/defaults/user_defaults.h"

class QKeyEvent;
class QLineEdit;
class QVBoxLayout;

namespace kn::ui {

// A key press as the recorders read it: its code name in input messages ("KeyA", "Escape", "F5"), the
// Mac key code the stored shortcuts use, the four modifiers and the character the key gives unmodified.
struct RecordedKey {
    std::string codeName;
    std::uint16_t keyCode = 0;
    bool shift = false, control = false, alt = false, meta = false;
    std::string characters;
    std::uint32_t flags() const;
};
// From the X key code where the event carries one, else from the Qt key; none for a key without a name
// (modifier keys alone, input-method keys).
std::optional<RecordedKey> recordedKey(const QKeyEvent& event);

// While it runs, takes every key press of the application before any widget or shortcut sees it.
class KeyCapture : public QObject {
public:
    // Every key press goes to onKey and reaches nothing else.
    explicit KeyCapture(std::function<void(QKeyEvent*)> onKey);
    ~KeyCapture() override;
    void start();
    void stop();
    bool isRunning() const { return running_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(QKeyEvent*)> onKey_;
    bool running_ = false;
};

// A button that shows a local shortcut and, once clicked, takes the next key combination as the new one.
class ShortcutRecorder : public QPushButton {
public:
    ShortcutRecorder(UserDefaults& defaults, std::string key, LocalShortcut fallback, QWidget* parent = nullptr);
    bool recording() const { return capture_.isRunning(); }
    void toggleRecording();
    void stopRecording();
    // A key press while recording (public for tests).
    void handleKeyDown(QKeyEvent* event);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showStored();
    UserDefaults& defaults_;
    std::string key_;
    LocalShortcut fallback_;
    KeyCapture capture_;
};

// The sheet in which one macro is named and its keys recorded or its text entered.
class MacroEditor : public QDialog {
public:
    MacroEditor(KeyMacro macro, std::function<void(std::optional<KeyMacro>)> done, QWidget* parent = nullptr);
    ~MacroEditor() override;
    const KeyMacro& macro() const { return macro_; }
    bool recording() const { return capture_.isRunning(); }
    void handleKeyDown(QKeyEvent* event);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void finish(bool save);
    void refresh();
    KeyMacro macro_;
    std::function<void(std::optional<KeyMacro>)> done_;
    KeyCapture capture_;
    QPushButton *record_ = nullptr, *save_ = nullptr;
};

// The list of macros with Add, Edit and Delete; the list changes only through the store.
class MacroSettings : public QWidget {
public:
    explicit MacroSettings(MacroStore& store, QWidget* parent = nullptr);
    MacroEditor* editor() const { return editor_; }
    void edit(const KeyMacro& macro);
    void rebuild();
    // The detail under a text macro's name: its first 24 characters in quotes, "…" after 25 or more.
    static std::string textDetail(const std::string& text);

private:
    MacroStore& store_;
    QVBoxLayout* rows_ = nullptr;
    MacroEditor* editor_ = nullptr;
};

class KeyboardSettingsView : public QWidget {
public:
    KeyboardSettingsView(UserDefaults& defaults, MacroStore& macros, QWidget* parent = nullptr);

private:
    UserDefaults::Observation barsMode_;
};

}  // namespace kn::ui
