#include "host/permissions/ui/permission_settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"
#include "host/permissions/ui/two_factor_settings.h"

namespace kn::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, QWidget* parent, const char* name = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    l->setFont(f);
    l->setForegroundRole(QPalette::PlaceholderText);
    if (name) l->setObjectName(name);
    return l;
}

QWidget* labeled(const QString& title, QWidget* control, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    auto* l = new QLabel(title, row);
    l->setTextFormat(Qt::PlainText);
    h->addWidget(l);
    h->addWidget(control);
    h->addStretch(1);
    return row;
}

// Fills a picker with profiles, each tagged with its id, and selects `current`.
void fillProfiles(QComboBox* box, const std::vector<PermissionProfile>& list, const std::string& current, bool picker) {
    QSignalBlocker quiet(box);
    box->clear();
    for (auto& p : list) box->addItem(q(picker ? p.pickerLabel() : p.displayName()), q(p.id));
    box->setCurrentIndex(box->findData(q(current)));
}

}  // namespace

PermissionProfilesSection::PermissionProfilesSection(UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), model_(defaults) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    picker_ = new QComboBox(this);
    picker_->setObjectName("profile");
    top->addWidget(new QLabel("Profile", this));
    top->addWidget(picker_, 1);
    plus_ = new QPushButton(QIcon::fromTheme(q(symbolName("plus"))), "", this);
    plus_->setObjectName("plus");
    plus_->setToolTip("New profile with these permissions");
    minus_ = new QPushButton(QIcon::fromTheme(q(symbolName("minus"))), "", this);
    minus_->setObjectName("minus");
    minus_->setToolTip("Remove this profile");
    top->addWidget(plus_);
    top->addWidget(minus_);
    column->addLayout(top);

    name_ = new QLineEdit(this);
    name_->setObjectName("name");
    name_->setPlaceholderText("Name");
    column->addWidget(name_);
    caption_ = caption("", this, "fixedCaption");
    column->addWidget(caption_);

    group_ = new QWidget(this);
    auto* g = new QVBoxLayout(group_);
    g->setContentsMargins(0, 0, 0, 0);
    use_ = new QCheckBox("Use this profile", group_);
    use_->setObjectName("use");
    g->addWidget(use_);
    useCaption_ = caption("", group_, "useCaption");
    g->addWidget(useCaption_);
    lock_ = new QComboBox(group_);
    lock_->setObjectName("lockOnEnd");
    lock_->addItem("As set for all sessions", "default");
    lock_->addItem("Always lock this computer", "always");
    lock_->addItem("Never lock this computer", "never");
    g->addWidget(labeled("When its session ends", lock_, group_));
    column->addWidget(group_);

    for (auto& row : SessionPermissions::allowedRows(defaults)) {
        auto* box = new QCheckBox(row.label, this);
        box->setIcon(QIcon::fromTheme(q(symbolName(row.symbol))));
        switches_.push_back({box, row.field});
        column->addWidget(box);
        auto field = row.field;
        connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
            model_.setPermission(field, on);
            refresh();
        });
    }
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    column->addWidget(line);
    prompt_ = new QComboBox(this);
    prompt_->setObjectName("prompt");
    column->addWidget(labeled("When I accept, start with", prompt_, this));
    supporters_ = new QComboBox(this);
    supporters_->setObjectName("supporters");
    column->addWidget(labeled("Supporters (invited technicians)", supporters_, this));

    connect(picker_, &QComboBox::activated, this, [this](int i) {
        model_.selected = picker_->itemData(i).toString().toStdString();
        refresh();
    });
    connect(plus_, &QPushButton::clicked, this, [this] {
        model_.newProfile();
        refresh();
    });
    connect(minus_, &QPushButton::clicked, this, [this] {
        model_.removeSelected();
        refresh();
    });
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.setName(text.toStdString());
        refresh();
    });
    connect(use_, &QCheckBox::toggled, this, [this](bool on) {
        model_.setEnabled(on);
        refresh();
    });
    connect(lock_, &QComboBox::activated, this, [this](int i) {
        model_.setLockOnEnd(lock_->itemData(i).toString().toStdString());
        refresh();
    });
    connect(prompt_, &QComboBox::activated, this, [this](int i) {
        model_.setPromptID(prompt_->itemData(i).toString().toStdString());
    });
    connect(supporters_, &QComboBox::activated, this, [this](int i) {
        model_.setSupportersID(supporters_->itemData(i).toString().toStdString());
    });
    // Changes made elsewhere (the consent panel, another window) reach the section here.
    changes_ = NotificationCenter::shared().observe(PermissionProfile::kDidChange, [this, &defaults](const Json&) {
        model_.profiles = PermissionProfile::all(defaults);
        refresh();
    });
    refresh();
}

void PermissionProfilesSection::refresh() {
    fillProfiles(picker_, model_.profiles, model_.selected, true);
    auto* p = model_.selectedProfile();
    minus_->setEnabled(p && p->kind.empty());
    {
        QSignalBlocker quiet(name_);
        name_->setVisible(p && p->kind.empty());
        if (p && name_->text().toStdString() != p->name) name_->setText(q(p->name));
    }
    auto fixed = model_.fixedCaption();
    caption_->setText(q(fixed));
    caption_->setVisible(!fixed.empty());
    group_->setVisible(p != nullptr);
    if (p) {
        QSignalBlocker quietUse(use_);
        use_->setChecked(p->enabled);
        use_->setEnabled(!model_.isLastOn());
        useCaption_->setText(model_.isLastOn()
                                 ? "The last profile that is on stays on."
                                 : "Switched off, it isn't offered in the connection request, and unattended "
                                   "passwords with it don't let anyone in.");
        QSignalBlocker quietLock(lock_);
        lock_->setCurrentIndex(lock_->findData(q(p->lockOnEnd)));
        lock_->setEnabled(!model_.lockChoiceForced());
    }
    for (auto& [box, field] : switches_) {
        QSignalBlocker quiet(box);
        box->setChecked(p && p->permissions.*field);
        box->setEnabled(p && !p->isFixed());
    }
    auto on = PermissionProfile::enabledProfiles(model_.profiles);
    fillProfiles(prompt_, on, model_.promptID, false);
    fillProfiles(supporters_, on, model_.supportersID, false);
}

AddPasswordSheet::AddPasswordSheet(UnattendedPasswordsModel& model, QWidget* parent)
    : QDialog(parent), model_(model) {
    setWindowTitle("Add Password");
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel("Add Password", this);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    column->addWidget(title);
    label_ = new QLineEdit(this);
    label_->setObjectName("label");
    label_->setPlaceholderText("Name (e.g. Helpdesk)");
    password_ = new QLineEdit(this);
    password_->setObjectName("password");
    password_->setPlaceholderText("Password (at least 10 characters)");
    password_->setEchoMode(QLineEdit::Password);
    again_ = new QLineEdit(this);
    again_->setObjectName("again");
    again_->setPlaceholderText("Password again");
    again_->setEchoMode(QLineEdit::Password);
    profile_ = new QComboBox(this);
    profile_->setObjectName("profile");
    fillProfiles(profile_, model_.profiles, PermissionProfile::kUnattendedID, true);
    for (auto* w : std::initializer_list<QWidget*>{label_, password_, again_}) column->addWidget(w);
    column->addWidget(labeled("Profile", profile_, this));
    differ_ = new QLabel("The passwords differ.", this);
    differ_->setObjectName("differ");
    differ_->setStyleSheet("color: #d32f2f;");
    column->addWidget(differ_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setAutoDefault(false);
    add_ = new QPushButton("Add", this);
    add_->setObjectName("add");
    add_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(add_);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(add_, &QPushButton::clicked, this, [this] {
        if (!add_->isEnabled()) return;
        (void)model_.add(label_->text().toStdString(), password_->text().toStdString(),
                         profile_->currentData().toString().toStdString());
        accept();
    });
    for (auto* field : {label_, password_, again_}) connect(field, &QLineEdit::textChanged, this, [this] { update(); });
    update();
}

void AddPasswordSheet::update() {
    auto password = password_->text().toStdString();
    auto again = again_->text().toStdString();
    differ_->setVisible(UnattendedPasswordsModel::differ(password, again));
    add_->setEnabled(UnattendedPasswordsModel::canAdd(label_->text().toStdString(), password, again));
}

UnattendedPasswordsSection::UnattendedPasswordsSection(UserDefaults& defaults, UnattendedPasswords& passwords,
                                                       Keychain& keychain, UnattendedPasswordsModel::Host host,
                                                       QWidget* parent)
    : QWidget(parent), model_(defaults, passwords, keychain, std::move(host)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    rows_ = new QVBoxLayout;
    column->addLayout(rows_);
    auto* footer = new QHBoxLayout;
    footer->addWidget(caption("Each password gives its profile's permissions.", this), 1);
    add_ = new QPushButton("Add Password…", this);
    add_->setObjectName("addPassword");
    footer->addWidget(add_);
    column->addLayout(footer);
    connect(add_, &QPushButton::clicked, this, [this] { openAdd(); });
    changes_ = NotificationCenter::shared().observe(PermissionProfile::kDidChange, [this](const Json&) {
        model_.reload();
        refresh();
    });
    model_.reload();
    refresh();
}

void UnattendedPasswordsSection::openAdd() {
    if (!model_.canOpenAdd()) return;
    AddPasswordSheet sheet(model_, this);
    sheet.exec();
    model_.reload();
    refresh();
}

void UnattendedPasswordsSection::refresh() {
    // The old rows may be the sender of the click that got here: they go once it has returned.
    if (rowsBox_) {
        rowsBox_->hide();
        rowsBox_->setParent(nullptr);
        rowsBox_->deleteLater();
    }
    rowsBox_ = new QWidget(this);
    auto* box = new QVBoxLayout(rowsBox_);
    box->setContentsMargins(0, 0, 0, 0);
    for (auto& p : model_.passwords) {
        auto* row = new QWidget(rowsBox_);
        row->setObjectName("passwordRow");
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        bool main = p.id == "host";
        auto* title = new QLabel(main ? QString("Main password") : q(p.label), row);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName("title");
        titles->addWidget(title);
        if (main && !model_.mainPasswordSet())
            titles->addWidget(caption("Not set – in the main window: the lock beside your ID.", row, "notSet"));
        h->addLayout(titles, 1);
        auto* picker = new QComboBox(row);
        picker->setObjectName("rowProfile");
        picker->setFixedWidth(180);
        fillProfiles(picker, model_.profiles, p.profileID, true);
        h->addWidget(picker);
        connect(picker, &QComboBox::activated, this, [this, picker, id = p.id](int i) {
            model_.setProfile(id, picker->itemData(i).toString().toStdString());
            refresh();
        });
        if (!main) {
            auto* remove = new QPushButton(QIcon::fromTheme(q(symbolName("minus.circle.fill"))), "", row);
            remove->setObjectName("remove");
            remove->setFlat(true);
            remove->setToolTip("Remove this password");
            h->addWidget(remove);
            connect(remove, &QPushButton::clicked, this, [this, id = p.id] {
                model_.remove(id);
                refresh();
            });
        }
        box->addWidget(row);
    }
    rows_->addWidget(rowsBox_);
    add_->setEnabled(model_.canOpenAdd());
}

QWidget* makeTwoFactorSection(UnattendedPasswords& passwords, Keychain& keychain, UnattendedPasswordsModel::Host host) {
    // The set-up sheet's codes are remembered for the process's settings windows.
    static TwoFactorCode codes;
    return new TwoFactorSettings(keychain, codes, {host.id, [&passwords] { return passwords.isAvailable(); }});
}

}  // namespace kn::ui
