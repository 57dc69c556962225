// The keyboard pane offscreen: the shortcut recorders, the macro editor's recording and the macro list.

#include "app/ui/keyboard_settings_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <filesystem>

#include "platform/dispatch/dispatch.h"

namespace kn::ui {
namespace {

struct KeyboardPaneTest : ::testing::Test {
    dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-keyboard-" + std::to_string(::getpid()));
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    void TearDown() override { std::filesystem::remove_all(dir); }
};

// A key press sent to some widget of the application, as typing would.
void press(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
    QKeyEvent override(QEvent::ShortcutOverride, key, mods, text);
    QApplication::sendEvent(target, &override);
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &down);
}

TEST_F(KeyboardPaneTest, ShortcutRecorderStoresTakesEscapeAndRefuses) {
    QWidget elsewhere;
    ShortcutRecorder recorder(defaults, "fullScreenBarsShortcut", SessionSettings::defaultFullScreenBarsShortcut());
    EXPECT_EQ(recorder.text(), "⌃⌘M");

    recorder.click();
    EXPECT_EQ(recorder.text(), "Type the shortcut…");
    press(&elsewhere, Qt::Key_M, Qt::ControlModifier | Qt::MetaModifier, "m");
    EXPECT_EQ(defaults.string("fullScreenBarsShortcut"), "46 1310720 M");
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(recorder.text(), "⌃⌘M");

    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool stillWaiting;
        const char* stored;
    };
    std::vector<Case> cases{
        {Qt::Key_Escape, Qt::NoModifier, false, "46 1310720 M"},  // ends waiting, keeps the old one
        {Qt::Key_Escape, Qt::ShiftModifier, true, "46 1310720 M"},
        {Qt::Key_A, Qt::NoModifier, true, "46 1310720 M"},
        {Qt::Key_A, Qt::ShiftModifier, true, "46 1310720 M"},
        {Qt::Key_F5, Qt::NoModifier, false, "96 0 F5"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        (void)defaults.set("fullScreenBarsShortcut", "46 1310720 M");
        if (!recorder.recording()) recorder.click();
        press(&elsewhere, c.key, c.mods);
        EXPECT_EQ(recorder.recording(), c.stillWaiting);
        EXPECT_EQ(defaults.string("fullScreenBarsShortcut"), c.stored);
        recorder.stopRecording();
    }

    // Ctrl+Escape is a shortcut with the key's own label.
    recorder.click();
    press(&elsewhere, Qt::Key_Escape, Qt::ControlModifier);
    auto stored = LocalShortcut::fromText(defaults.string("fullScreenBarsShortcut").value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->keyCode, 53);
    EXPECT_EQ(recorder.text().toStdString(), shortcutLabel(LocalShortcut::kControl, stored->key));

    // A malformed stored text shows the fallback until a new one is recorded.
    (void)defaults.set("quickNoteShortcut", "45 0");
    ShortcutRecorder note(defaults, "quickNoteShortcut", SessionSettings::defaultQuickNoteShortcut());
    EXPECT_EQ(note.text(), "⌃⌘N");
}

TEST_F(KeyboardPaneTest, ShortcutsTypedWhileRecordingDoNotAct) {
    QWidget window;
    int closes = 0;
    auto* close = new QAction(&window);
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    window.addAction(close);
    QObject::connect(close, &QAction::triggered, [&] { ++closes; });
    auto* recorder = new ShortcutRecorder(defaults, "quickNoteShortcut", SessionSettings::defaultQuickNoteShortcut(), &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    recorder->click();
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(defaults.string("quickNoteShortcut"), "13 262144 W");
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(closes, 1);
}

TEST_F(KeyboardPaneTest, BarsRowFollowsTheModeAndStopsItsRecorder) {
    MacroStore macros(defaults);
    (void)defaults.set("fullScreenBars", "shortcut");
    KeyboardSettingsView view(defaults, macros);
    view.show();
    auto* row = view.findChild<QWidget*>("barsShortcutRow");
    auto* recorder = view.findChild<ShortcutRecorder*>("barsRecorder");
    EXPECT_TRUE(row->isVisible());
    recorder->click();
    ASSERT_TRUE(recorder->recording());
    auto* mode = view.findChild<QComboBox*>("fullScreenBars");
    mode->setCurrentIndex(mode->findData("pointer"));
    Q_EMIT mode->activated(mode->currentIndex());
    clock.runUntilIdle();
    EXPECT_EQ(defaults.string("fullScreenBars"), "pointer");
    EXPECT_FALSE(row->isVisible());
    EXPECT_FALSE(recorder->recording());
    // The sections have no conditions: the key picker stays usable with transmitting off.
    view.findChild<QCheckBox*>("transmitShortcuts")->setChecked(false);
    EXPECT_TRUE(view.findChild<QComboBox*>("localShortcutKey")->isEnabled());
}

TEST_F(KeyboardPaneTest, MacroEditorRecordsEscapeAndReturnAsKeys) {
    std::optional<KeyMacro> result;
    int calls = 0;
    MacroEditor editor(KeyMacro::make(KeyMacro::Kind::keys), [&](std::optional<KeyMacro> m) {
        ++calls;
        result = std::move(m);
    });
    editor.show();
    auto* save = editor.findChild<QPushButton*>("save");
    editor.findChild<QLineEdit*>("name")->setText("Force Quit");
    EXPECT_FALSE(save->isEnabled());  // no key yet
    auto* record = editor.findChild<QPushButton*>("record");
    EXPECT_EQ(record->text(), "Record");
    record->click();
    EXPECT_EQ(record->text(), "Press the keys…");
    press(&editor, Qt::Key_Escape, Qt::AltModifier | Qt::MetaModifier);
    EXPECT_EQ(calls, 0);  // not taken as Cancel
    EXPECT_EQ(record->text(), "⌥⌘Esc");
    EXPECT_TRUE(save->isEnabled());
    record->click();
    press(&editor, Qt::Key_Return, Qt::NoModifier);
    EXPECT_EQ(calls, 0);  // not taken as Save
    EXPECT_EQ(editor.macro().code, "Enter");
    // A key without a name leaves the recording going.
    record->click();
    press(&editor, Qt::Key_Kana_Lock, Qt::NoModifier);
    EXPECT_TRUE(editor.recording());
    QTest::keyClick(&editor, Qt::Key_F5);
    EXPECT_EQ(editor.macro().code, "F5");
    save->click();
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->name, "Force Quit");
    EXPECT_EQ(result->label(), "F5");
}

TEST_F(KeyboardPaneTest, MacroListAddEditCancelAndDelete) {
    EXPECT_EQ(MacroSettings::textDetail(std::string(24, 'a')), "“" + std::string(24, 'a') + "”");
    EXPECT_EQ(MacroSettings::textDetail(std::string(25, 'a')), "“" + std::string(24, 'a') + "…”");
    MacroStore store(defaults);
    MacroSettings list(store);
    list.findChild<QPushButton*>("addText")->click();
    ASSERT_NE(list.editor(), nullptr);
    list.editor()->findChild<QLineEdit*>("name")->setText("Admin");
    auto* save = list.editor()->findChild<QPushButton*>("save");
    EXPECT_FALSE(save->isEnabled());
    list.editor()->findChild<QPlainTextEdit*>("text")->setPlainText("administrator");
    save->click();
    ASSERT_EQ(store.macros().size(), 1u);
    auto first = store.macros()[0];
    EXPECT_EQ(MacroStore(defaults).macros().size(), 1u);  // stored at once

    list.findChild<QPushButton*>("addKeys")->click();
    list.editor()->findChild<QPushButton*>("cancel")->click();
    EXPECT_EQ(store.macros().size(), 1u);

    // Editing keeps the place and the id.
    list.edit(first);
    list.editor()->findChild<QLineEdit*>("name")->setText("Admin user");
    list.editor()->findChild<QPushButton*>("save")->click();
    ASSERT_EQ(store.macros().size(), 1u);
    EXPECT_EQ(store.macros()[0].id, first.id);
    EXPECT_EQ(store.macros()[0].name, "Admin user");
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* row = list.findChild<QWidget*>(QString::fromStdString("macro-" + first.id));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>("detail")->text(), "“administrator”");
    row->findChild<QPushButton*>("delete")->click();
    EXPECT_TRUE(store.macros().empty());
    EXPECT_TRUE(MacroStore(defaults).macros().empty());
}

}  // namespace
}  // namespace kn::ui
