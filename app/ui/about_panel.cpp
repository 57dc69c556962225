#include "app/ui/about_panel.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/foundation/shared_helpers.h"
#include "app/version.h"
#include "platform/system/system_info.h"

namespace kn::ui {

namespace {

// Fixed facts of this build.
constexpr const char* kCompany = "Halverstrand";
constexpr const char* kSupportEmail = "support@kestrelon.app";
constexpr const char* kSupportPhone = "";

std::string orQuestionMark(const char* text) { return text && *text ? text : "?"; }

std::string grouped(const std::string& id) {
    std::string out;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i > 0 && i % 3 == 0) out += ' ';
        out += id[i];
    }
    return out;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string copyrightText(std::optional<std::int64_t> built, std::int64_t now) {
    QDateTime when = QDateTime::fromSecsSinceEpoch(built.value_or(now), Qt::UTC);
    return "\u00a9 " + std::to_string(when.date().year()) + " " + kCompany;
}

AboutFacts gatherAboutFacts() {
    AboutFacts facts;
    facts.version = orQuestionMark(kVersion);
    facts.build = orQuestionMark(kBuild);
    // The modification time of the running executable (GCC 12 has no clock_cast for file times).
    struct stat status {};
    if (::stat("/proc/self/exe", &status) == 0) facts.built = status.st_mtim.tv_sec;
    facts.credits = {"WebRTC", "Qt", "libvterm", "libwebp", "Opus"};
    facts.support = {kSupportPhone, kSupportEmail, "Mon\u2013Fri 8\u201318"};
    facts.copyright = copyrightText(facts.built, QDateTime::currentSecsSinceEpoch());
    // The site's title is its address without the scheme.
    std::string_view site = productWebSite;
    facts.website = {std::string(site.substr(site.find("://") + 3)), std::string(site)};
    return facts;
}

std::string appVersionText(const std::string& version, const std::string& build) {
    return (version.empty() ? "?" : version) + " (" + (build.empty() ? "?" : build) + ")";
}

std::string supportDetails(const SupportDetailsFacts& f) {
    std::string text = "Kestrelon " + appVersionText(f.version, f.build);
    text += "\n" + (f.model.empty() ? std::string("Computer") : f.model);
    if (!f.cpu.empty()) text += ", " + f.cpu;
    if (!f.os.empty()) text += ", " + f.os;
    if (!f.kernel.empty()) text += " (" + f.kernel + ")";
    if (!f.hostID.empty()) text += "\nID " + grouped(f.hostID);
    text += "\nServer: " + f.serverURL;
    return text;
}

SupportDetailsFacts gatherSupportDetails(const AboutSources& sources) {
    system::SystemInfo info;
    SupportDetailsFacts f;
    f.version = kVersion;
    f.build = kBuild;
    f.model = info.hardwareModel();
    f.cpu = info.cpuBrand();
    f.os = info.osPrettyName();
    if (utsname names{}; uname(&names) == 0) f.kernel = names.release;
    if (sources.hostID) f.hostID = sources.hostID();
    if (sources.serverURL) f.serverURL = sources.serverURL();
    return f;
}

AboutPresenter& AboutPresenter::shared() {
    static AboutPresenter* presenter = new AboutPresenter;  // lives for the whole process
    return *presenter;
}

void AboutPresenter::show(const AboutSources& sources) {
    sources_ = sources;
    bool first = !window_;
    if (first) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setObjectName("about");
        new QVBoxLayout(window_);
    }
    fill();
    window_->adjustSize();
    if (first) {  // centred the first time only
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AboutPresenter::fill() {
    // Every show gathers the facts anew.
    auto* layout = static_cast<QVBoxLayout*>(window_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    AboutFacts facts = gatherAboutFacts();
    window_->setWindowTitle("About Kestrelon");
    auto* name = new QLabel("Kestrelon");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    name->setFont(big);
    layout->addWidget(name, 0, Qt::AlignHCenter);
    auto* version = new QPushButton(qs("Version " + facts.version + " (" + facts.build + ")"));
    version->setFlat(true);
    version->setToolTip("Copy the details for support");
    QObject::connect(version, &QPushButton::clicked, version, [this] { copySupportDetails(); });
    layout->addWidget(version, 0, Qt::AlignHCenter);
    if (facts.built) {
        QDate day = QDateTime::fromSecsSinceEpoch(*facts.built).date();
        layout->addWidget(new QLabel(QStringLiteral("Updated %1").arg(QLocale().toString(day, QLocale::LongFormat))),
                          0, Qt::AlignHCenter);
    }
    auto heading = [](const char* text) {
        auto* label = new QLabel(text);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        return label;
    };
    layout->addWidget(heading("Support"));
    if (!facts.support.phone.empty()) layout->addWidget(new QLabel(qs(facts.support.phone)));
    auto* email = new QLabel(QStringLiteral("<a href=\"mailto:%1\">Email</a>").arg(qs(facts.support.email)));
    email->setOpenExternalLinks(true);
    layout->addWidget(email);
    layout->addWidget(new QLabel(qs(facts.support.hours)));
    layout->addWidget(heading("Credits"));
    std::string names;
    for (const auto& credit : facts.credits) names += (names.empty() ? "" : ", ") + credit;
    auto* credits = new QPushButton(qs(names));
    credits->setFlat(true);
    QObject::connect(credits, &QPushButton::clicked, credits, [this] { showAcknowledgements(); });
    layout->addWidget(credits);
    layout->addWidget(new QLabel(qs(facts.copyright)), 0, Qt::AlignHCenter);
    auto* site = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(qs(facts.website.url), qs(facts.website.title)));
    site->setOpenExternalLinks(true);
    layout->addWidget(site, 0, Qt::AlignHCenter);
}

void AboutPresenter::copySupportDetails() {
    QApplication::clipboard()->setText(qs(supportDetails(gatherSupportDetails(sources_))));
}

void AboutPresenter::showAcknowledgements() {
    if (!window_ || sheet_) return;
    auto* sheet = new QDialog(window_);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle("Acknowledgements");
    sheet->resize(620, 480);
    // The text ships beside the program; a missing file gives an empty sheet.
    QString text;
    QFile file(QCoreApplication::applicationDirPath() + "/Acknowledgements.txt");
    if (file.open(QIODevice::ReadOnly)) text = QString::fromUtf8(file.readAll());
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel("Acknowledgements");
    QFont semibold = title->font();
    semibold.setPointSize(13);
    semibold.setWeight(QFont::DemiBold);
    title->setFont(semibold);
    layout->addWidget(title);
    auto* body = new QPlainTextEdit(text);
    body->setReadOnly(true);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    body->setFont(mono);
    layout->addWidget(body, 1);
    auto* done = new QPushButton("Done");
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    layout->addWidget(done, 0, Qt::AlignRight);
    sheet_ = sheet;
    sheet->show();
}

}  // namespace kn::ui
