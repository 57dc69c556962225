#include "app/ui/keyboard_settings_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"
#include "app/ui/settings_model.h"
#include "host/input/key_tables.h"
#include "platform/input/input.h"
#include "platform/text/localized.h"
#include "platform/text/text.h"

namespace kn::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString loc(const char* english) { return qs(text::localized(english)); }

// Qt's keys by the names input messages give them (letters and digits by their place on a US keyboard).
std::optional<std::string> codeNameOfQtKey(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return "Key" + std::string(1, static_cast<char>('A' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return "Digit" + std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20) return "F" + std::to_string(key - Qt::Key_F1 + 1);
    static const std::pair<int, const char*> named[] = {
        {Qt::Key_Escape, "Escape"},        {Qt::Key_Return, "Enter"},       {Qt::Key_Enter, "Enter"},
        {Qt::Key_Tab, "Tab"},              {Qt::Key_Backtab, "Tab"},        {Qt::Key_Space, "Space"},
        {Qt::Key_Backspace, "Backspace"},  {Qt::Key_Delete, "Delete"},      {Qt::Key_Insert, "Insert"},
        {Qt::Key_Left, "ArrowLeft"},       {Qt::Key_Right, "ArrowRight"},   {Qt::Key_Up, "ArrowUp"},
        {Qt::Key_Down, "ArrowDown"},       {Qt::Key_Home, "Home"},          {Qt::Key_End, "End"},
        {Qt::Key_PageUp, "PageUp"},        {Qt::Key_PageDown, "PageDown"},  {Qt::Key_Minus, "Minus"},
        {Qt::Key_Equal, "Equal"},          {Qt::Key_BracketLeft, "BracketLeft"}, {Qt::Key_BracketRight, "BracketRight"},
        {Qt::Key_Semicolon, "Semicolon"},  {Qt::Key_Apostrophe, "Quote"},   {Qt::Key_Comma, "Comma"},
        {Qt::Key_Period, "Period"},        {Qt::Key_Slash, "Slash"},        {Qt::Key_Backslash, "Backslash"},
        {Qt::Key_QuoteLeft, "Backquote"},
    };
    for (auto& [k, name] : named)
        if (k == key) return std::string(name);
    return std::nullopt;
}

}  // namespace

std::uint32_t RecordedKey::flags() const {
    return (shift ? LocalShortcut::kShift : 0) | (control ? LocalShortcut::kControl : 0) |
           (alt ? LocalShortcut::kOption : 0) | (meta ? LocalShortcut::kCommand : 0);
}

std::optional<RecordedKey> recordedKey(const QKeyEvent& event) {
    RecordedKey k;
    std::optional<std::string> name;
    // The key's place on the keyboard where X tells it, so that every layout records the same key.
    if (event.nativeScanCode() > 0 && event.nativeScanCode() < 256)
        if (auto code = input::virtualCodeOf(static_cast<std::uint8_t>(event.nativeScanCode())))
            if (auto it = webKeyNames().find(*code); it != webKeyNames().end()) name = it->second;
    if (!name) name = codeNameOfQtKey(event.key());
    if (!name || modifierKeyNames().contains(*name)) return std::nullopt;
    auto code = webKeyCodes().find(*name);
    if (code == webKeyCodes().end()) return std::nullopt;
    k.codeName = *name;
    k.keyCode = code->second;
    auto mods = event.modifiers();
    k.shift = mods.testFlag(Qt::ShiftModifier);
    k.control = mods.testFlag(Qt::ControlModifier);
    k.alt = mods.testFlag(Qt::AltModifier);
    k.meta = mods.testFlag(Qt::MetaModifier);  // Super stands for Command
    if (name->starts_with("Key") && name->size() == 4) k.characters = std::string(1, static_cast<char>(std::tolower((*name)[3])));
    else if (name->starts_with("Digit") && name->size() == 6) k.characters = name->substr(5);
    else if (!event.text().isEmpty() && event.text().at(0).isPrint()) k.characters = event.text().toLower().toStdString();
    return k;
}

KeyCapture::KeyCapture(std::function<void(QKeyEvent*)> onKey) : onKey_(std::move(onKey)) {}

KeyCapture::~KeyCapture() { stop(); }

void KeyCapture::start() {
    if (running_) return;
    running_ = true;
    qApp->installEventFilter(this);
}

void KeyCapture::stop() {
    if (!running_) return;
    running_ = false;
    qApp->removeEventFilter(this);
}

bool KeyCapture::eventFilter(QObject*, QEvent* event) {
    if (!running_) return false;
    // Shortcuts first ask through ShortcutOverride: taking it keeps Ctrl+W or Ctrl+Q from acting.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A held key repeats: only its first press counts, the repeats are taken as well.
    if (key->isAutoRepeat()) return true;
    if (onKey_) onKey_(key);
    return true;
}

ShortcutRecorder::ShortcutRecorder(UserDefaults& defaults, std::string key, LocalShortcut fallback, QWidget* parent)
    : QPushButton(parent),
      defaults_(defaults),
      key_(std::move(key)),
      fallback_(std::move(fallback)),
      capture_([this](QKeyEvent* e) { handleKeyDown(e); }) {
    setMinimumWidth(120);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { toggleRecording(); });
    showStored();
}

void ShortcutRecorder::showStored() {
    if (recording()) {
        setText(loc("Type the shortcut…"));
        return;
    }
    auto stored = LocalShortcut::fromText(defaults_.string(key_).value_or(""));
    auto s = stored.value_or(fallback_);
    setText(qs(shortcutLabel(s.modifiers, s.key)));
}

void ShortcutRecorder::toggleRecording() {
    if (recording()) stopRecording();
    else {
        capture_.start();
        showStored();
    }
}

void ShortcutRecorder::stopRecording() {
    capture_.stop();
    showStored();
}

void ShortcutRecorder::handleKeyDown(QKeyEvent* event) {
    auto key = recordedKey(*event);
    if (key && key->keyCode == 53 && (key->flags() & LocalShortcut::kMask) == 0) {
        stopRecording();
        return;
    }
    std::optional<LocalShortcut> shortcut;
    if (key) shortcut = LocalShortcut::fromEvent({key->keyCode, key->flags(), key->characters});
    if (!shortcut) {
        QApplication::beep();
        return;
    }
    (void)defaults_.set(key_, shortcut->text());
    stopRecording();
}

void ShortcutRecorder::hideEvent(QHideEvent* event) {
    stopRecording();
    QPushButton::hideEvent(event);
}

MacroEditor::MacroEditor(KeyMacro macro, std::function<void(std::optional<KeyMacro>)> done, QWidget* parent)
    : QDialog(parent), macro_(std::move(macro)), done_(std::move(done)), capture_([this](QKeyEvent* e) { handleKeyDown(e); }) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(400);
    const bool keys = macro_.kind == KeyMacro::Kind::keys;
    auto* column = new QVBoxLayout(this);
    auto* name = new QLineEdit(qs(macro_.name), this);
    name->setObjectName("name");
    name->setPlaceholderText(keys ? loc("e.g. Force Quit") : loc("e.g. Admin user name"));
    connect(name, &QLineEdit::textChanged, this, [this](const QString& t) {
        macro_.name = t.toStdString();
        refresh();
    });
    column->addWidget(new LabeledView(text::localized("Name"), name));
    if (keys) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(loc("Keys"), this));
        row->addStretch();
        record_ = new QPushButton(this);
        record_->setObjectName("record");
        record_->setAutoDefault(false);
        connect(record_, &QPushButton::clicked, this, [this] {
            capture_.stop();
            capture_.start();
            refresh();
        });
        row->addWidget(record_);
        column->addLayout(row);
    } else {
        auto* field = new MultilineField(text::localized("Text to type"), {3, 6}, {}, this);
        field->setObjectName("text");
        field->setPlainText(qs(macro_.text));
        connect(field, &QPlainTextEdit::textChanged, this, [this, field] {
            macro_.text = field->toPlainText().toStdString();
            refresh();
        });
        column->addWidget(field);
        auto* caption = new QLabel(loc("Typed on the remote computer as if entered on its keyboard. Don't store passwords here."), this);
        caption->setWordWrap(true);
        caption->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(caption);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(loc("Cancel"), this);
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    save_ = new QPushButton(loc("Save"), this);
    save_->setObjectName("save");
    save_->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });
    connect(save_, &QPushButton::clicked, this, [this] { finish(true); });
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);
    refresh();
}

MacroEditor::~MacroEditor() { capture_.stop(); }

void MacroEditor::refresh() {
    if (record_) {
        auto label = macro_.label();
        record_->setText(recording() ? loc("Press the keys…") : label.empty() ? loc("Record") : qs(label));
    }
    bool empty = text::characterCount(macro_.name) == 0 ||
                 (macro_.kind == KeyMacro::Kind::keys ? macro_.code.empty() : macro_.text.empty());
    save_->setEnabled(!empty);
}

void MacroEditor::handleKeyDown(QKeyEvent* event) {
    // Escape and Return are recorded like any key, never taken as Cancel or Save.
    auto key = recordedKey(*event);
    if (!key) return;  // a key without a name: recording goes on
    macro_.code = key->codeName;
    macro_.shift = key->shift, macro_.control = key->control, macro_.alt = key->alt, macro_.meta = key->meta;
    capture_.stop();
    refresh();
}

void MacroEditor::finish(bool save) {
    capture_.stop();
    if (!done_) return;
    auto done = std::exchange(done_, nullptr);
    done(save ? std::optional<KeyMacro>(macro_) : std::nullopt);
    close();
}

void MacroEditor::hideEvent(QHideEvent* event) {
    capture_.stop();
    QDialog::hideEvent(event);
}

std::string MacroSettings::textDetail(const std::string& text) {
    bool longer = text::characterCount(text) >= 25;
    return "“" + text::prefixCharacters(text, 24) + (longer ? "…" : "") + "”";
}

MacroSettings::MacroSettings(MacroStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* list = new QWidget(this);
    rows_ = new QVBoxLayout(list);
    rows_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(list);
    auto* adds = new QHBoxLayout;
    auto* addKeys = new QPushButton(loc("Add Key Combination…"), this);
    addKeys->setObjectName("addKeys");
    auto* addText = new QPushButton(loc("Add Text…"), this);
    addText->setObjectName("addText");
    connect(addKeys, &QPushButton::clicked, this, [this] { edit(KeyMacro::make(KeyMacro::Kind::keys)); });
    connect(addText, &QPushButton::clicked, this, [this] { edit(KeyMacro::make(KeyMacro::Kind::text)); });
    adds->addWidget(addKeys);
    adds->addWidget(addText);
    adds->addStretch();
    column->addLayout(adds);
    rebuild();
}

void MacroSettings::rebuild() {
    clearLayout(rows_);
    for (const auto& m : store_.macros()) {
        auto* row = new QWidget;
        row->setObjectName(qs("macro-" + m.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* icon = new QLabel(row);
        icon->setFixedWidth(18);
        icon->setPixmap(QIcon::fromTheme(qs(symbolName(m.kind == KeyMacro::Kind::keys ? "command" : "text.cursor"))).pixmap(16, 16));
        line->addWidget(icon);
        auto* name = new QLabel(qs(m.name), row);
        name->setTextFormat(Qt::PlainText);
        line->addWidget(name);
        auto* detail = new QLabel(qs(m.kind == KeyMacro::Kind::keys ? m.label() : textDetail(m.text)), row);
        detail->setObjectName("detail");
        detail->setTextFormat(Qt::PlainText);
        detail->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(detail, 1);
        auto* editButton = new QPushButton(QIcon::fromTheme(qs(symbolName("pencil"))), "", row);
        editButton->setObjectName("edit");
        editButton->setFlat(true);
        auto* remove = new QPushButton(QIcon::fromTheme(qs(symbolName("minus.circle.fill"))), "", row);
        remove->setObjectName("delete");
        remove->setFlat(true);
        connect(editButton, &QPushButton::clicked, this, [this, m] { edit(m); });
        connect(remove, &QPushButton::clicked, this, [this, id = m.id] {
            store_.remove(id);
            rebuild();
        });
        line->addWidget(editButton);
        line->addWidget(remove);
        rows_->addWidget(row);
    }
}

void MacroSettings::edit(const KeyMacro& macro) {
    if (editor_) return;
    editor_ = new MacroEditor(macro, [this](std::optional<KeyMacro> result) {
        if (result) store_.put(*result);
        editor_->deleteLater();
        editor_ = nullptr;
        rebuild();
    }, this);
    editor_->setWindowFlag(Qt::Sheet);
    editor_->show();
}

KeyboardSettingsView::KeyboardSettingsView(UserDefaults& d, MacroStore& macros, QWidget* parent) : QWidget(parent) {
    auto* form = addPaneForm(this);

    auto help = [](const char* text) {
        auto* label = new QLabel(loc(text));
        label->setWordWrap(true);
        label->setForegroundRole(QPalette::PlaceholderText);
        QFont f = label->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        label->setFont(f);
        return label;
    };
    auto picker = [&d](const char* key, std::vector<std::pair<const char*, const char*>> choices) {
        auto* combo = new QComboBox;
        combo->setObjectName(key);
        for (auto& [label, value] : choices) combo->addItem(loc(label), QString(value));
        combo->setCurrentIndex(std::max(0, combo->findData(qs(d.string(key).value_or("")))));
        QObject::connect(combo, &QComboBox::activated, combo,
                         [combo, &d, key](int) { (void)d.set(key, combo->currentData().toString().toStdString()); });
        return combo;
    };
    auto add = [](QGroupBox* box, QWidget* row) { box->layout()->addWidget(row); };

    auto* shortcuts = makeSettingsSection(text::localized("Shortcuts"));
    auto* transmit = new QCheckBox(loc("Transmit keyboard shortcuts"));
    transmit->setObjectName("transmitShortcuts");
    transmit->setChecked(d.boolean("transmitShortcuts"));
    QObject::connect(transmit, &QCheckBox::toggled, transmit, [&d](bool on) { (void)d.set("transmitShortcuts", on); });
    add(shortcuts, transmit);
    add(shortcuts, help("Ctrl+Q, Ctrl+W and other shortcuts go to the remote computer instead of this computer."));
    add(shortcuts, new LabeledView(text::localized("Use Super key for local shortcuts"),
                                   picker("localShortcutKey", {{"Off", "none"}, {"Right Super", "right"}, {"Left Super", "left"}})));
    add(shortcuts, help("Shortcuts with this Super key act on this computer (e.g. right Super + W closes the tab)."));
    form->addRow(shortcuts);

    auto* trackpad = makeSettingsSection(text::localized("Trackpad"));
    add(trackpad, new LabeledView(text::localized("Swipes between spaces"),
                                  picker("trackpadSwipes", {{"To the remote Mac in full screen", "fullScreen"},
                                                            {"Always to the remote Mac", "always"},
                                                            {"Never to the remote Mac", "off"}})));
    form->addRow(trackpad);

    auto* full = makeSettingsSection(text::localized("Full screen"));
    auto* bars = picker("fullScreenBars", {{"When the pointer reaches the top", "pointer"}, {"Only with a shortcut", "shortcut"}});
    add(full, new LabeledView(text::localized("Menu bar and toolbar"), bars));
    auto* barsRow = new QWidget;
    barsRow->setObjectName("barsShortcutRow");
    auto* barsLine = new QHBoxLayout(barsRow);
    barsLine->setContentsMargins(0, 0, 0, 0);
    barsLine->addWidget(new QLabel(loc("Shortcut")));
    barsLine->addStretch();
    auto* barsRecorder = new ShortcutRecorder(d, "fullScreenBarsShortcut", SessionSettings::defaultFullScreenBarsShortcut());
    barsRecorder->setObjectName("barsRecorder");
    barsLine->addWidget(barsRecorder);
    add(full, barsRow);
    add(full, help("At the top of the screen the pointer then stays on the remote computer, for its menu bar. "
                   "The shortcut shows this computer’s menu bar and the session toolbar, and hides them again."));
    auto showBarsRow = [barsRow, &d] { barsRow->setVisible(d.string("fullScreenBars").value_or("") == "shortcut"); };
    showBarsRow();
    barsMode_ = d.observe("fullScreenBars", showBarsRow);
    form->addRow(full);

    auto* notes = makeSettingsSection(text::localized("Notes"));
    auto* noteRow = new QWidget;
    auto* noteLine = new QHBoxLayout(noteRow);
    noteLine->setContentsMargins(0, 0, 0, 0);
    noteLine->addWidget(new QLabel(loc("Quick note")));
    noteLine->addStretch();
    auto* noteRecorder = new ShortcutRecorder(d, "quickNoteShortcut", SessionSettings::defaultQuickNoteShortcut());
    noteRecorder->setObjectName("noteRecorder");
    noteLine->addWidget(noteRecorder);
    add(notes, noteRow);
    add(notes, help("During a session: a note or a task for later, kept in the session log. Open tasks show in the "
                    "session’s notes and in the session log until you tick them off."));
    form->addRow(notes);

    auto* own = makeSettingsSection(text::localized("Your key combinations and texts"));
    add(own, new MacroSettings(macros));
    add(own, help("They appear in the Keys menu of the session window, below the standard ones. A text is typed on "
                  "the remote computer."));
    form->addRow(own);
}

}  // namespace kn::ui
