#include "app/ui/session_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/settings/session_settings.h"
#include "app/ui/form_helpers.h"
#include "app/ui/general_settings.h"
#include "app/ui/settings_model.h"
#include "host/controller/data_limits.h"
#include "platform/dispatch/dispatch.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {

namespace Key = SessionSettings::Key;
using SessionPane::Choice;
using SessionPane::TextChoice;

QString qs(const std::string& text) { return QString::fromStdString(text); }
QString tr(const char* english) { return qs(text::localized(english)); }

QGroupBox* section(const char* title) { return makeSettingsSection(text::localized(title)); }

void add(QGroupBox* box, QWidget* row) { box->layout()->addWidget(row); }

QCheckBox* toggle(UserDefaults& d, const char* title, const char* key) {
    auto* box = new QCheckBox(tr(title));
    box->setChecked(d.boolean(key));
    QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { (void)d.set(key, on); });
    return box;
}

// A picker over numbers showing `shown`; a pick calls `picked` with the value.
QComboBox* numberPicker(const std::vector<Choice>& choices, double shown, std::function<void(double)> picked) {
    auto* combo = new QComboBox;
    for (const auto& c : choices) combo->addItem(qs(c.label), c.value);
    combo->setCurrentIndex(std::max(0, combo->findData(shown)));
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, picked = std::move(picked)](int) { picked(combo->currentData().toDouble()); });
    return combo;
}

QComboBox* textPicker(UserDefaults& d, const std::vector<TextChoice>& choices, const char* key,
                      std::function<void(const std::string&)> after = {}) {
    auto* combo = new QComboBox;
    for (const auto& c : choices) combo->addItem(qs(c.label), qs(c.value));
    combo->setCurrentIndex(std::max(0, combo->findData(qs(d.string(key).value_or("")))));
    QObject::connect(combo, &QComboBox::activated, combo, [combo, &d, key, after = std::move(after)](int) {
        std::string value = combo->currentData().toString().toStdString();
        (void)d.set(key, value);
        if (after) after(value);
    });
    return combo;
}

QWidget* labeled(const char* title, QWidget* control) { return new LabeledView(text::localized(title), control); }

}  // namespace

SessionSettingsView::SessionSettingsView(UserDefaults& d, SessionPaneServices services, QWidget* parent)
    : QWidget(parent), defaults_(d), services_(std::move(services)) {
    auto* form = addPaneForm(this);

    // Upload and download speed.
    auto* speed = section("Upload and download speed");
    auto limits = SessionPane::dataLimitChoices();
    for (auto& c : limits) c.label = dataLimitLabel(c.value);
    for (auto [title, key] : {std::pair{"Download at most", Key::dataLimitDown}, {"Upload at most", Key::dataLimitUp}}) {
        add(speed, labeled(title, numberPicker(limits, std::max(0.0, d.doubleValue(key)), [this, key = key](double v) {
                               if (defaults_.object(key) && defaults_.doubleValue(key) == v) return;
                               if (!defaults_.object(key) && v == 0) return;
                               (void)defaults_.set(key, v);
                               if (services_.dataLimitChanged) services_.dataLimitChanged();
                           })));
    }
    add(speed, makeCaption(text::localized(
                   "For mobile data with a limit: sessions on this computer receive and send at most this much. The "
                   "picture gets coarser or slower, files take longer. The download limit needs Kestrelon 0.20.195 "
                   "or later on the other computer.")));
    form->addRow(speed);

    // Resolution.
    auto* resolution = section("Resolution");
    auto factors = SessionPane::resolutionChoices();
    auto* direct = numberPicker(factors, SessionSettings::transmitResolution(d),
                                [&d](double v) { (void)d.set(Key::transmitResolution, v); });
    add(resolution, labeled("Direct connection", direct));
    auto relayRow = [&, factors](const char* title, const char* key) {
        auto* picker = numberPicker(factors, SessionPane::relayShown(d, key), [&d, key](double v) { (void)d.set(key, v); });
        picker->setObjectName(key);
        // Until picked, the relay row follows the direct choice.
        QObject::connect(direct, &QComboBox::activated, picker, [picker, &d, key](int) {
            picker->setCurrentIndex(std::max(0, picker->findData(SessionPane::relayShown(d, key))));
        });
        return labeled(title, picker);
    };
    add(resolution, relayRow("Through the Kestrelon relay", Key::transmitResolutionRelay));
    QWidget* teamRow = relayRow("Through your team's relay", Key::transmitResolutionTeamRelay);
    teamRow->setObjectName("teamRelayRow");
    teamRow->setVisible(d.boolean(Key::teamRelaysSeen));
    add(resolution, teamRow);
    relaysSeen_ = d.observe(Key::teamRelaysSeen, [this, row = QPointer<QWidget>(teamRow)] {
        if (row) row->setVisible(defaults_.boolean(Key::teamRelaysSeen));
    });
    add(resolution, makeCaption(text::localized("Retina sends every pixel, 1.5× about half, Standard a quarter, Low a "
                                                "sixteenth of the data. Low suits slow connections.")));
    add(resolution, makeCaption(text::localized("Through a relay, a session's first 5 MB come at the direct "
                                                "connection's resolution, so the first picture is sharp.")));
    form->addRow(resolution);

    // Display.
    auto* display = section("Display");
    add(display, toggle(d, "Prevent display sleep during sessions", Key::preventDisplaySleep));
    add(display, toggle(d, "Smart upscaling", Key::smartUpscaling));
    add(display, makeCaption(text::localized(
                     "A picture shown larger than it comes – Low, a large window – is drawn up with sharper text and edges.")));
    add(display, toggle(d, "Hide the remote wallpaper", Key::hideRemoteWallpaper));
    add(display, makeCaption(text::localized("A plain background instead of the remote computer's wallpaper: less "
                                             "data, especially with video. The customer keeps seeing theirs.")));
    std::vector<TextChoice> pictures;
    for (auto p : SessionSettings::allPictures) pictures.push_back({SessionSettings::label(p), SessionSettings::rawValue(p)});
    add(display, labeled("Picture", textPicker(d, pictures, Key::sessionPicture)));
    add(display, makeCaption(text::localized("A computer's sessions start with the picture last chosen in one of "
                                             "them – computers without a choice with this one.")));
    add(display, makeCaption(text::localized("Automatic: Crisp, and video while much moves on the remote screen and "
                                             "Crisp can't keep up – or would need more data through a relay server.")));
    auto* priority = new QSlider(Qt::Horizontal);
    priority->setObjectName("priority");
    priority->setRange(0, 4);
    priority->setPageStep(1);
    priority->setValue(static_cast<int>(SessionPane::priorityStep(static_cast<double>(d.integer(Key::sessionPriority)))));
    QObject::connect(priority, &QSlider::valueChanged, priority,
                     [&d](int v) { (void)d.set(Key::sessionPriority, SessionPane::priorityStep(v)); });
    auto* priorityRow = new QWidget;
    auto* pr = new QHBoxLayout(priorityRow);
    pr->setContentsMargins(0, 0, 0, 0);
    pr->addWidget(makeCaption(text::localized("Quality")));
    pr->addWidget(priority, 1);
    pr->addWidget(makeCaption(text::localized("Responsiveness")));
    add(display, labeled("Priority", priorityRow));
    add(display, makeCaption(text::localized(
                     "Toward quality, Automatic keeps Crisp longer and video starts with Best quality; toward "
                     "responsiveness, Automatic changes to video sooner and video starts with Lowest latency.")));
    add(display, toggle(d, "Always show Kestrelon ID instead of the alias", Key::showIDInsteadOfAlias));
    std::vector<TextChoice> styles;
    for (auto s : SessionSettings::allToolbarStyles) styles.push_back({SessionSettings::label(s), SessionSettings::rawValue(s)});
    add(display, labeled("Toolbar", textPicker(d, styles, Key::sessionToolbarStyle)));
    form->addRow(display);

    // Crisp.
    auto* crisp = section("Crisp");
    add(crisp, labeled("Cache on this computer",
                       numberPicker(SessionPane::tileStoreChoices(), static_cast<double>(d.integer(Key::tileStoreMB)),
                                    [this](double v) {
                                        (void)defaults_.set(Key::tileStoreMB, static_cast<std::int64_t>(v));
                                        if (services_.applyCacheSize) services_.applyCacheSize();
                                        QPointer<SessionSettingsView> self(this);
                                        dispatch::mainQueue().asyncAfter(std::chrono::seconds(1), [self] {
                                            if (self) self->measure();
                                        });
                                    })));
    if (services_.cacheUsage) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* inUse = makeCaption("");
        inUse->setObjectName("cacheInUse");
        auto* empty = new QPushButton(tr("Empty Cache"));
        layout->addWidget(inUse, 1);
        layout->addWidget(empty);
        add(crisp, row);
        showUsage_ = [inUse = QPointer<QLabel>(inUse), empty = QPointer<QPushButton>(empty)](std::int64_t bytes) {
            if (!inUse || !empty) return;
            inUse->setText(qs(text::localized("In use: ") + text::formatByteCount(bytes)));
            empty->setEnabled(bytes > 0);
        };
        showUsage_(0);
        QObject::connect(empty, &QPushButton::clicked, this, [this] {
            if (!services_.emptyCache) return measure();
            QPointer<SessionSettingsView> self(this);
            services_.emptyCache([self] {
                if (self) self->measure();
            });
        });
    }
    add(crisp, makeCaption(text::localized(
                   "Crisp keeps what remote screens showed on this computer, encrypted, so a screen seen before "
                   "comes back almost at once. One remote computer takes 256 MB at most; with many, each keeps its "
                   "latest screens.")));
    form->addRow(crisp);

    // Terminal.
    auto* terminal = section("Terminal");
    add(terminal, labeled("Keep the shell after a connection loss",
                          numberPicker(SessionPane::terminalKeepChoices(),
                                       static_cast<double>(d.integer(Key::terminalKeepSeconds)), [&d](double v) {
                                           (void)d.set(Key::terminalKeepSeconds, static_cast<std::int64_t>(v));
                                       })));
    add(terminal, toggle(d, "Show typed letters at once on slow connections", Key::terminalPredictiveEcho));
    add(terminal, toggle(d, "Show the terminal on the remote screen too", Key::terminalShownThere));
    add(terminal, makeCaption(text::localized(
                      "The remote computer keeps the shell running, with what it does and shows, so the terminal goes "
                      "on where it was once the connection is back. Typed letters show underlined until the remote "
                      "computer confirms them.")));
    add(terminal, makeCaption(text::localized(
                      "Not shown there, the person at the remote computer can still open the terminal from Kestrelon's menu.")));
    form->addRow(terminal);

    // View.
    auto* view = section("View");
    add(view, toggle(d, "Follow remote keyboard focus", Key::followKeyboardFocus));
    add(view, toggle(d, "Follow remote mouse pointer", Key::followRemotePointer));
    add(view, makeCaption(text::localized(
                  "In “Original size” the view follows the text cursor or the pointer, also to other monitors.")));
    form->addRow(view);

    // Sound.
    auto* sound = section("Sound");
    add(sound, toggle(d, "Play the remote computer's sound", Key::transmitAudio));
    add(sound, labeled("Sound quality", textPicker(d, SessionPane::audioQualityChoices(), Key::audioQuality)));
    add(sound, makeCaption(text::localized(
                   "Less needs less of the connection: 16–32 kbit/s are enough for speech, 64 kbit/s for most sound, "
                   "128 kbit/s and more for music. Silence costs next to nothing.")));
    add(sound, labeled("Voice quality", numberPicker(SessionPane::voiceQualityChoices(),
                                                     static_cast<double>(d.integer(Key::voiceQuality)), [&d](double v) {
                                                         (void)d.set(Key::voiceQuality, static_cast<std::int64_t>(v));
                                                     })));
    add(sound, makeCaption(text::localized(
                   "The most the voices take, both ways. In a direct connection they go up to it and down again by "
                   "themselves as the connection allows – without a gap. Through a relay server at most 32 kbit/s.")));
    auto* pttRow = new QWidget;
    pttRow->setObjectName("pushToTalkRow");
    auto* pttLayout = new QVBoxLayout(pttRow);
    pttLayout->setContentsMargins(0, 0, 0, 0);
    pttLayout->addWidget(labeled("Talk while holding", textPicker(d, SessionPane::pushToTalkChoices(), Key::pushToTalkKey)));
    pttLayout->addWidget(makeCaption(text::localized(
        "The customer hears you only while the key (or the Mic button) is held. The key is never sent to the remote computer.")));
    pttRow->setVisible(SessionSettings::pushToTalk(d));
    add(sound, labeled("Microphone", textPicker(d, SessionPane::microphoneChoices(), Key::microphoneMode,
                                                [pttRow](const std::string& mode) { pttRow->setVisible(mode == "ptt"); })));
    add(sound, toggle(d, "Talk both ways", Key::twoWayTalk));
    add(sound, makeCaption(text::localized(
                   "Your microphone also switches on the customer's, and off again: one switch for a conversation. "
                   "Where the customer hasn't allowed it, they are asked first.")));
    add(sound, pttRow);
    form->addRow(sound);

    // Recording and time limits.
    auto* recording = section("Recording and time limits");
    auto team = services_.teamRecording ? services_.teamRecording() : std::nullopt;
    bool locked = SessionPane::recordingLocked(team);
    auto* record = new QCheckBox(tr("Record every session automatically"));
    record->setObjectName("recordAutomatically");
    if (locked) {
        record->setChecked(true);
        record->setEnabled(false);
    } else {
        record->setChecked(d.boolean(Key::recordSessionsAutomatically));
        QObject::connect(record, &QCheckBox::toggled, record,
                         [&d](bool on) { (void)d.set(Key::recordSessionsAutomatically, on); });
    }
    add(recording, record);
    add(recording, makeCaption(SessionPane::recordingCaption(locked)));
    auto* retention = makeCaption("");
    retention->setObjectName("retention");
    auto showRetention = [retention, team](std::int64_t days) {
        auto text = SessionPane::retentionText(team, days);
        retention->setText(qs(text.value_or("")));
        retention->setVisible(text.has_value());
    };
    add(recording, labeled("Keep recordings", numberPicker(SessionPane::keepRecordingChoices(),
                                                           static_cast<double>(d.integer(Key::recordingKeepDays)),
                                                           [this, showRetention](double v) {
                                                               auto days = static_cast<std::int64_t>(v);
                                                               (void)defaults_.set(Key::recordingKeepDays, days);
                                                               showRetention(days);
                                                               if (services_.pruneRecordings) services_.pruneRecordings();
                                                           })));
    add(recording, retention);
    showRetention(d.integer(Key::recordingKeepDays));
    add(recording, labeled("End sessions without activity after",
                           numberPicker(SessionPane::idleChoices(),
                                        static_cast<double>(d.integer(Key::endIdleSessionsAfterMinutes)), [&d](double v) {
                                            (void)d.set(Key::endIdleSessionsAfterMinutes, static_cast<std::int64_t>(v));
                                        })));
    add(recording, toggle(d, "Ask customers for a rating at the end", Key::askCustomerRating));
    add(recording, makeCaption(text::localized(
                       "After a session of half a minute or more that someone accepted there: 1 to 5 stars and a "
                       "comment, shown with the session in your account's session log.")));
    form->addRow(recording);
}

void SessionSettingsView::measure() {
    if (!services_.cacheUsage || !showUsage_) return;
    QPointer<SessionSettingsView> self(this);
    services_.cacheUsage([self](std::int64_t bytes) {
        if (self && self->showUsage_) self->showUsage_(bytes);
    });
}

void SessionSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    measure();
}

}  // namespace kn::ui
