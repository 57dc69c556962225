#include "host/permissions/ui/consent_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"
#include "connect/signaling_client.h"
#include "platform/text/format.h"

namespace kn::ui {

namespace {

using Mode = ControlledSession::Mode;
using Answer = ConsentPanel::Answer;

QString q(const std::string& text) { return QString::fromStdString(text); }

// Every text from outside (names, notes, contacts, file names) is shown as plain text, so that markup in
// it cannot fake a line such as "Verified ·".
QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (name) l->setObjectName(name);
    return l;
}

QLabel* small(QLabel* l, bool secondary = true) {
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    return l;
}

QLabel* bold(QLabel* l) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

QWidget* symbolLine(const char* symbol, const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(QIcon::fromTheme(q(symbolName(symbol))).pixmap(16, 16));
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(label(text, row, name), 1);
    return row;
}

QPixmap picture(const TechnicianIdentity& identity) {
    constexpr int side = 60;
    QPixmap portrait;
    if (identity.avatar) portrait.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(*identity.avatar)));
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!portrait.isNull()) {
        QPainterPath circle;
        circle.addEllipse(0, 0, side, side);
        painter.setClipPath(circle);
        painter.drawPixmap(0, 0, portrait.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    } else {
        QPixmap icon = QApplication::windowIcon().pixmap(side, side);
        if (!icon.isNull()) painter.drawPixmap(0, 0, icon.scaled(side, side));
    }
    return out;
}

}  // namespace

std::string ConsentView::headline(const ConsentPanel::Request& request) {
    std::string name = request.identity.displayName();
    if (request.send) return name + " wants to send you files";
    switch (request.mode) {
        case Mode::call: return name + " is calling";
        case Mode::terminal: return name + " wants to open a terminal on this computer";
        case Mode::files: return name + " wants to exchange files with this computer";
        case Mode::screen: break;
    }
    return name + " wants to connect to this computer";
}

std::string ConsentView::originLine(const ConsentPanel::Request& request) {
    std::string line;
    if (!request.remoteID.empty()) line = "Kestrelon ID " + groupedID(request.remoteID) + " · ";
    return line + "Connection from " + request.ip + ".";
}

std::vector<std::string> ConsentView::contactLines(const TechnicianIdentity& identity) {
    std::vector<std::string> lines;
    for (auto* text : {&identity.phone, &identity.email, &identity.website})
        if (!text->empty()) lines.push_back(*text);
    return lines;
}

ConsentView::ConsentView(ConsentPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    setFixedWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 26, 22, 20);
    column->setSpacing(16);
    const auto& r = panel_.request();
    bool offer = r.send.has_value();

    buildHeader(this);
    buildRequestBox(this);

    auto* notice = new QWidget(this);
    auto* noticeRow = new QHBoxLayout(notice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(12);
    noticeRow->addWidget(small(label(offer ? "Only accept files you are expecting from this person. Nothing else on "
                                             "this computer is shared."
                                           : "Only accept if you are expecting help from this person. You can end "
                                             "the session at any time.",
                                       notice, "notice")),
                         1);
    countdown_ = small(label("", notice, "countdown"));
    countdown_->setWordWrap(false);
    noticeRow->addWidget(countdown_, 0, Qt::AlignTop);
    column->addWidget(notice);

    if (r.offersUnattended) {
        more_ = new QPushButton("More options…", this);
        more_->setObjectName("more");
        more_->setFlat(true);
        more_->setAutoDefault(false);
        connect(more_, &QPushButton::clicked, this, [this] {
            auto& m = panel_.model();
            m.moreShown = true;
            if (m.fit) m.fit();
            m.changed();
        });
        column->addWidget(more_, 0, Qt::AlignLeft);
        options_ = new QWidget(this);
        auto* box = new QVBoxLayout(options_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(4);
        unattended_ = new QCheckBox(options_);
        unattended_->setObjectName("allowUnattended");
        // A check box reads "&" as a shortcut mark: the name is the technician's, so it is doubled.
        unattended_->setText(q("Let " + r.identity.displayName() +
                               " connect from now on without asking, with what is ticked above")
                                 .replace("&", "&&"));
        connect(unattended_, &QCheckBox::toggled, this, [this](bool on) { panel_.model().allowUnattended = on; });
        box->addWidget(unattended_);
        box->addWidget(small(label("You can take this back at any time in Settings → Access, under Supporters.", options_)));
        column->addWidget(options_);
    }
    buildButtons(this);
    refresh();
}

void ConsentView::buildHeader(QWidget* into) {
    const auto& r = panel_.request();
    const auto& id = r.identity;
    auto* header = new QWidget(into);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* pic = new QLabel(header);
    pic->setFixedSize(60, 60);
    pic->setPixmap(picture(id));
    row->addWidget(pic, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    row->addLayout(lines, 1);

    auto* title = bold(label(q(headline(r)), header, "headline"));
    lines->addWidget(title);
    if (id.isVerified()) {
        lines->addWidget(symbolLine("checkmark.seal.fill", q("Verified · " + *id.verifiedDomain), header, "verified"));
    } else if (!id.company.empty()) {
        lines->addWidget(small(label("Company not verified", header, "verified")));
    }
    auto contacts = contactLines(id);
    if (!contacts.empty()) {
        std::string joined;
        for (auto& line : contacts) joined += (joined.empty() ? "" : " · ") + line;
        auto* l = small(label(q(joined), header, "contact"));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(l);
    }
    if (!id.note.empty()) {
        auto* l = small(label(QLocale().quoteString(q(id.note)), header, "note"));
        QFont f = l->font();
        f.setItalic(true);
        l->setFont(f);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        lines->addWidget(l);
    }
    lines->addWidget(small(label(q(originLine(r)), header, "origin")));
    if (r.lanCode) {
        lines->addSpacing(2);
        lines->addWidget(symbolLine("lock.shield", q("Security code " + *r.lanCode), header, "lanCode"));
        lines->addWidget(small(label("Through this network, not the Kestrelon server: accept only if the technician "
                                     "sees the same code.",
                                     header)));
    }
    QString warning;
    const char* warningSymbol = nullptr;
    if (r.mode == Mode::call && !r.inCallWith.empty()) {
        QStringList names;
        for (auto& n : r.inCallWith) names << q(n);
        warning = "You're in a call with " + QLocale().createSeparatedList(names);
        warningSymbol = "phone.fill";
    } else if (r.otherSessions >= 1) {
        warning = QString::number(r.otherSessions) + " other session(s) are already active.";
        warningSymbol = "exclamationmark.triangle.fill";
    }
    if (warningSymbol) {
        auto* line = symbolLine(warningSymbol, warning, header, "warning");
        line->setStyleSheet("color: #d97706;");
        lines->addWidget(line);
    }
    into->layout()->addWidget(header);
}

void ConsentView::buildRequestBox(QWidget* into) {
    const auto& r = panel_.request();
    auto* box = new QFrame(into);
    box->setObjectName("requestBox");
    box->setStyleSheet("#requestBox { background: rgba(127,127,127,0.08); border-radius: 10px; }");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    const char* heading = r.send ? "Files" : r.mode == Mode::call ? "Voice call" : "Allowed in this session";
    column->addWidget(bold(small(label(heading, box, "boxHeading"))));

    if (r.send) {
        const auto& offer = *r.send;
        std::size_t shown = std::min<std::size_t>(offer.files.size(), 6);
        for (std::size_t i = 0; i < shown; ++i) {
            auto* row = new QWidget(box);
            row->setObjectName("fileRow");
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(0, 0, 0, 0);
            h->setSpacing(8);
            auto* name = symbolLine("doc", q(offer.files[i].n), row, "fileName");
            name->findChild<QLabel*>("fileName")->setWordWrap(false);
            h->addWidget(name, 1);
            h->addSpacing(8);
            h->addWidget(small(label(q(text::formatByteCount(offer.files[i].s)), row, "fileSize")));
            column->addWidget(row);
        }
        if (offer.count > static_cast<std::int64_t>(shown))
            column->addWidget(small(label(q("and " + std::to_string(offer.count - static_cast<std::int64_t>(shown)) +
                                            " more"),
                                          box, "moreFiles")));
        column->addWidget(bold(label(q(text::formatByteCount(offer.bytes) + " in all · to your Downloads folder"), box,
                                     "total")));
    } else if (r.mode == Mode::files) {
        auto* check = new QCheckBox("Allow browsing and fetching my files", box);
        check->setIcon(QIcon::fromTheme(q(symbolName("folder"))));
        checks_.push_back({check, &SessionPermissions::control});
        column->addWidget(check);
    } else if (r.mode == Mode::terminal) {
        column->addWidget(symbolLine("terminal", "Run commands as you, in a terminal (no access to the screen)", box));
        column->addWidget(symbolLine("eye", "You see everything in a terminal window here, and can hide it", box));
    } else if (r.mode == Mode::call) {
        column->addWidget(symbolLine("phone", "You hear each other through your microphone and speakers", box));
        if (!r.groupWith.empty()) {
            std::string names;
            for (auto& n : r.groupWith) names += (names.empty() ? "" : ", ") + n;
            column->addWidget(
                symbolLine("person.2", q("With " + names + " – everyone in the call can hear you"), box, "groupWith"));
        }
        column->addWidget(symbolLine("eye.slash", "Nothing on your screen is shared", box));
    } else {
        auto* pickRow = new QHBoxLayout;
        pickRow->addWidget(label("Profile", box));
        profiles_ = new QComboBox(box);
        profiles_->setObjectName("profile");
        profiles_->setMaximumWidth(320);
        for (auto& p : PermissionProfile::enabledProfiles(PermissionProfile::all(*panel_.model().defaults))) {
            profiles_->addItem(q(p.displayName()));
            profileIDs_.push_back(p.id);
        }
        pickRow->addWidget(profiles_);
        pickRow->addStretch(1);
        column->addLayout(pickRow);
        connect(profiles_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && static_cast<std::size_t>(index) < profileIDs_.size())
                panel_.model().chooseProfile(profileIDs_[static_cast<std::size_t>(index)]);
            refresh();
        });
        for (auto& row : SessionPermissions::allowedRows(*panel_.model().defaults)) {
            auto* check = new QCheckBox(row.label, box);
            check->setIcon(QIcon::fromTheme(q(symbolName(row.symbol))));
            checks_.push_back({check, row.field});
            column->addWidget(check);
        }
    }
    for (auto& [check, field] : checks_) {
        auto f = field;
        connect(check, &QCheckBox::toggled, this, [this, f](bool on) { panel_.model().permissions.*f = on; });
    }
    into->layout()->addWidget(box);
}

QPushButton* ConsentView::button(const QString& text, Answer answer, bool accepting, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    // No button takes Return, and the accepting ones never hold the keyboard focus: typing meant for
    // another window must not answer.
    b->setAutoDefault(false);
    b->setDefault(false);
    if (accepting) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setStyleSheet("QPushButton { font-weight: 600; padding: 6px 18px; }");
        accepting_.push_back(b);
    }
    connect(b, &QPushButton::clicked, this, [this, answer] { panel_.answerFromView(answer); });
    return b;
}

void ConsentView::buildButtons(QWidget* into) {
    const auto& r = panel_.request();
    auto* area = new QWidget(into);
    area->setObjectName("buttons");
    bool callLayout = r.mode == Mode::call && !r.inCallWith.empty();
    auto blockButton = [&](QWidget* parent) {
        auto* b = button("Block This ID", Answer::block, false, parent);
        b->setObjectName("block");
        b->setToolTip("Requests from this Kestrelon ID are refused from now on (Settings → Access)");
        return b;
    };
    if (callLayout) {
        auto* column = new QVBoxLayout(area);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        auto* first = new QHBoxLayout;
        first->setSpacing(8);
        auto* end = button("End && Accept", Answer::endAndAccept, true, area);
        end->setObjectName("endAndAccept");
        end->setToolTip("Ends the call you're in, then takes this one");
        first->addWidget(end, 1);
        if (r.canMerge) {
            auto* merge = button("Add to Call", Answer::merge, true, area);
            merge->setObjectName("merge");
            merge->setIcon(QIcon::fromTheme(q(symbolName("person.badge.plus"))));
            merge->setToolTip(q(r.identity.displayName() + " joins the call you're in"));
            first->addWidget(merge, 1);
        }
        column->addLayout(first);
        auto* second = new QHBoxLayout;
        second->setSpacing(8);
        auto* decline = button("Decline", Answer::dismiss, false, area);
        decline->setObjectName("dismiss");
        second->addWidget(decline, 1);
        auto* hold = button("Hold && Accept", Answer::holdAndAccept, true, area);
        hold->setObjectName("holdAndAccept");
        hold->setToolTip("The call you're in waits on hold – resume it in its window");
        second->addWidget(hold, 1);
        column->addLayout(second);
        if (!r.remoteID.empty()) column->addWidget(blockButton(area), 0, Qt::AlignLeft);
    } else {
        auto* row = new QHBoxLayout(area);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        if (!r.remoteID.empty()) row->addWidget(blockButton(area));
        row->addStretch(1);
        auto* dismiss = button(r.mode == Mode::call || r.send ? "Decline" : "Dismiss", Answer::dismiss, false, area);
        dismiss->setObjectName("dismiss");
        row->addWidget(dismiss);
        auto* accept = button("Accept", Answer::accept, true, area);
        accept->setObjectName("accept");
        row->addWidget(accept);
    }
    into->layout()->addWidget(area);
}

void ConsentView::refresh() {
    auto& m = panel_.model();
    countdown_->setText(q("Closes in " + std::to_string(ConsentPanel::secondsLeft(panel_.request().deadline, m.now)) +
                          " s"));
    for (auto& [check, field] : checks_) {
        QSignalBlocker quiet(check);
        check->setChecked(m.permissions.*field);
    }
    if (profiles_) {
        QSignalBlocker quiet(profiles_);
        auto at = std::find(profileIDs_.begin(), profileIDs_.end(), m.profileID);
        profiles_->setCurrentIndex(at == profileIDs_.end() ? -1 : static_cast<int>(at - profileIDs_.begin()));
    }
    if (more_) {
        more_->setVisible(!m.moreShown);
        options_->setVisible(m.moreShown);
        QSignalBlocker quiet(unattended_);
        unattended_->setChecked(m.allowUnattended);
    }
    for (auto* b : accepting_) b->setEnabled(m.ready);
}

ConsentWindow::ConsentWindow(ConsentPanel& panel)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      panel_(panel) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle("Kestrelon");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new ConsentView(panel, this);
    layout->addWidget(view_);
    panel.model().onChange = [this] { view_->refresh(); };
    // It grows downwards: the top-left corner stays where it is.
    panel.model().fit = [this] {
        QPoint topLeft = pos();
        view_->refresh();
        adjustSize();
        move(topLeft);
    };
    adjustSize();
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void ConsentWindow::closeQuietly() {
    quiet_ = true;
    close();
}

void ConsentWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        panel_.answerFromView(Answer::dismiss);
        return;
    }
    QWidget::keyPressEvent(event);
}

void ConsentWindow::closeEvent(QCloseEvent* event) {
    if (!quiet_) panel_.windowClosed();
    event->accept();
}

}  // namespace kn::ui
