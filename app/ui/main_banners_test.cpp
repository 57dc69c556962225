#include "app/ui/main_banners.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/notices/notices_fixture.h"
#include "app/ui/brand_card.h"
#include "app/ui/help_queue_section.h"
#include "app/ui/invite_sheet.h"
#include "app/ui/main_view.h"

using namespace kn;
using namespace kn::ui;

namespace {

QPushButton* button(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Lets the deferred deletions of rebuilt rows run.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct FakeHelpAsk : HelpAsk {
    std::vector<std::string> asked;
    int cancels = 0, seen = 0;
    void changed() {
        if (onChange) onChange();
    }
    void ask(const std::string& message) override {
        asked.push_back(message);
        sending = true;
        changed();
    }
    void cancel() override {
        cancels++;
        request.reset();
        changed();
    }
    void statusChanged() override {
        if (request && request->status == Status::declined) {
            seen++;
            request.reset();
            changed();
        }
    }
};

struct FakeHelpQueue : HelpQueue {
    std::vector<std::string> taken;
    struct Answer {
        std::string id, text;
        bool decline;
        std::function<void(std::optional<std::string>)> completion;
    };
    std::vector<Answer> answers;
    void take(const Item& item) override { taken.push_back(item.id); }
    void answer(const Item& item, const std::string& text, bool decline,
                std::function<void(std::optional<std::string>)> completion) override {
        answers.push_back({item.id, text, decline, std::move(completion)});
    }
};

class NoticeBannersTest : public kn::testing::NoticesTest {};

}  // namespace

TEST(MainBanners, UpdateAndRefusalBannersShowOnlyWhileTheirConditionHolds) {
    std::optional<std::string> minimum, refusal;
    int updates = 0, retries = 0;
    bool token = false;
    UpdateRequiredBanner update([&] { return minimum; }, [&] { updates++; });
    AccessRefusalBanner access([&] { return refusal; }, [&] { return token; }, [&] { retries++; });
    EXPECT_TRUE(update.isHidden());
    EXPECT_TRUE(access.isHidden());
    minimum = "3.0";
    refusal = "Your team's access rules don't allow this from here or at this time.";
    update.refresh();
    access.refresh();
    EXPECT_FALSE(update.isHidden());
    EXPECT_FALSE(access.isHidden());
    EXPECT_TRUE(access.findChild<QLabel*>() != nullptr);
    button(&update, "Update Now")->click();
    button(&access, "Try Again")->click();  // no account token: nothing
    EXPECT_EQ(retries, 0);
    token = true;
    button(&access, "Try Again")->click();
    EXPECT_EQ((std::pair{updates, retries}), (std::pair{1, 1}));
}

TEST_F(NoticeBannersTest, CriticalAndOtherNoticesGoToTheirOwnListsAndClose) {
    AppNotices& store = make();
    std::vector<std::string> opened;
    AppNoticeBanners critical(store, true, [&](const std::string& url) { opened.push_back(url); });
    AppNoticeBanners others(store, false, {});
    auto refresh = [&] {
        critical.refresh();
        others.refresh();
        settle();
    };
    EXPECT_TRUE(critical.isHidden());
    EXPECT_TRUE(others.isHidden());
    Json linked = notice("n2", true);
    linked["link"] = "https://status.example/";
    linked["linkText"] = "Status";
    receive(Json::array({notice("n1"), linked}));
    refresh();
    EXPECT_FALSE(critical.isHidden());
    EXPECT_EQ(critical.findChildren<QToolButton*>("closeNotice").size(), 1);
    EXPECT_EQ(others.findChildren<QToolButton*>("closeNotice").size(), 1);
    EXPECT_EQ(others.findChild<QPushButton*>("noticeLink"), nullptr);  // no link, no button
    critical.findChild<QPushButton*>("noticeLink")->click();
    EXPECT_EQ(opened, (std::vector<std::string>{"https://status.example/"}));
    critical.findChild<QToolButton*>("closeNotice")->click();
    refresh();
    EXPECT_TRUE(critical.isHidden());
    EXPECT_FALSE(others.isHidden());
}

TEST(MainBanners, HelpCardMovesThroughItsStates) {
    FakeHelpAsk help;
    HelpAskCard card(help);
    EXPECT_TRUE(card.isHidden());  // not available and no request
    help.available = true;
    help.changed();
    ASSERT_FALSE(card.isHidden());
    EXPECT_EQ(card.statusLine()->text(), "Need help? Your IT support can connect to this computer.");

    button(&card, "Ask for Help…")->click();
    settle();
    ASSERT_TRUE(card.writing());
    ASSERT_TRUE(card.editor());
    button(&card, "Send Request")->click();  // the message is optional
    settle();
    EXPECT_EQ(help.asked, (std::vector<std::string>{""}));
    EXPECT_FALSE(card.writing());

    help.sending = false;
    help.request = HelpAsk::Request{"r1", HelpAsk::Status::waiting, 3, {}, {}, {}};
    help.changed();
    settle();
    EXPECT_EQ(card.statusLine()->text(), "Waiting for your IT support – 2 ahead of you.");
    button(&card, "Cancel Request")->click();
    settle();
    EXPECT_EQ(help.cancels, 1);

    help.team = "Helpdesk";
    help.request = HelpAsk::Request{"r2", HelpAsk::Status::declined, {}, {}, "Please call us instead.", {}};
    help.problem = "The server could not be reached.";
    help.changed();
    settle();
    EXPECT_EQ(card.statusLine()->text(), "Helpdesk closed your request.");
    EXPECT_EQ(button(&card, "Cancel Request"), nullptr);
    EXPECT_NE(card.findChild<QFrame*>("helpReply"), nullptr);
    EXPECT_NE(card.findChild<QLabel*>("helpProblem"), nullptr);
    button(&card, "Ask Again…")->click();
    settle();
    EXPECT_EQ(help.seen, 1);
    EXPECT_TRUE(card.writing());
    ASSERT_TRUE(card.editor());
}

TEST(HelpQueueView, RowsHeadingAndTheAnswerSheet) {
    FakeHelpQueue queue;
    auto now = HelpQueue::Clock::now();
    HelpQueueSection section(queue, [now] { return now; });
    EXPECT_TRUE(section.isHidden());
    HelpQueue::Item a{"a", "111", "Eve", "eve-pc", "Printer broken", now, {}, {}, {}, {}, false};
    HelpQueue::Item b{"b", "222", "Max", "", "", now, {}, {}, {}, {}, false};
    HelpQueue::Item c{"c", "333", "Lu", "", "line1\nline2\nline3\nline4", now, "Ada", now, {}, {}, false};
    queue.items = {a, b, c};
    queue.taking = "b";
    queue.alertsStay = false;
    int settingsOpened = 0;
    queue.openNotificationSettings = [&] { settingsOpened++; };
    queue.onChange();
    settle();
    ASSERT_FALSE(section.isHidden());
    EXPECT_EQ(section.heading()->text(), "2 customers are waiting for help");
    EXPECT_EQ(section.findChildren<QWidget*>("helpRow").size(), 3);
    auto connects = section.findChildren<QPushButton*>("helpConnect");
    ASSERT_EQ(connects.size(), 2);  // the taken request has none
    for (auto* c : connects) EXPECT_FALSE(c->isEnabled());  // one is being taken
    QStringList messages;
    for (auto* m : section.findChildren<QLabel*>("helpMessage")) messages << m->text();
    EXPECT_EQ(messages, (QStringList{"Printer broken", "line1\nline2\nline3…"}));
    section.findChild<QPushButton*>("notificationSettings")->click();
    EXPECT_EQ(settingsOpened, 1);
    queue.taking.reset();
    queue.onChange();
    settle();
    section.findChildren<QPushButton*>("helpConnect").front()->click();
    EXPECT_EQ(queue.taken, (std::vector<std::string>{"a"}));

    // A reply needs words; a ready text replaces what was typed; a failure keeps the sheet and the text.
    section.answer(a, false);
    HelpAnswerSheet* sheet = section.answering();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->answerID(), "a-reply");
    sheet->editor()->setPlainText(" \n ");
    EXPECT_FALSE(sheet->sendButton()->isEnabled());
    sheet->editor()->setPlainText("typed");
    auto* ready = sheet->findChild<QPushButton*>("readyTexts");
    ready->menu()->actions().at(1)->trigger();
    EXPECT_EQ(sheet->editor()->toPlainText(), "I'll connect to your computer in a few minutes.");
    sheet->sendButton()->click();
    EXPECT_FALSE(sheet->sendButton()->isEnabled());  // while it is being sent
    ASSERT_EQ(queue.answers.size(), 1u);
    queue.answers[0].completion("Server error (500)");
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->problem()->text(), "Server error (500)");
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    sheet->sendButton()->click();
    queue.answers[1].completion(std::nullopt);
    EXPECT_FALSE(sheet->isVisible());

    // A decline may go without words; a sheet closed meanwhile lets the answer go and hears nothing.
    section.answer(b, true);
    sheet = section.answering();
    EXPECT_EQ(sheet->answerID(), "b-decline");
    EXPECT_TRUE(sheet->sendButton()->isEnabled());
    sheet->sendButton()->click();
    button(sheet, "Cancel")->click();
    settle();
    queue.answers[2].completion("late");
    EXPECT_TRUE(queue.answers[2].decline);
}

TEST(BrandCardView, TextVariantLinksAndRemoval) {
    char pattern[] = "/tmp/kn-brandcard-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(pattern);
    UserDefaults defaults(dir / "defaults.json", dir / "managed");
    Branding branding(defaults);
    BrandCard card(branding);
    EXPECT_TRUE(card.isHidden());
    branding.setBrand("acme");
    branding.info = Branding::Info{};
    branding.info->name = "Support <AG>";
    branding.info->text = "Write to help@support.example";
    branding.info->hours = "Mon–Fri 8–17";
    branding.info->phone = "+41 44 123 45 67";
    branding.info->email = "not an address";
    branding.publishChanged();
    settle();
    ASSERT_FALSE(card.isHidden());
    EXPECT_EQ(card.findChild<QLabel*>("brandName")->text(), "Support <AG>");
    EXPECT_TRUE(card.findChild<QLabel*>("brandText")->text().contains("href=\"mailto:help@support.example\""));
    auto contacts = card.findChildren<QLabel*>("brandContact");
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(contacts[0]->property("url").toString(), "tel:+41441234567");
    EXPECT_EQ(contacts[1]->textFormat(), Qt::PlainText);
    EXPECT_EQ(brandLinkedHtml("a <b> x.example", Branding::links("a <b> x.example")),
              "a &lt;b&gt; <a href=\"https://x.example\">x.example</a>");
    removeBrandCard(branding);
    settle();
    EXPECT_TRUE(card.isHidden());
    std::filesystem::remove_all(dir);
}

TEST(InviteSheetView, AsksEachShowingAndShowsTheLinkOrTheFailure) {
    TechnicianProfile profile;
    profile.name = "Ada";
    std::vector<Json> sent;
    std::vector<InviteSheet::Completion> pending;
    std::vector<std::string> mailed;
    InviteSheet sheet(
        profile, [&](Json p, InviteSheet::Completion c) { sent.push_back(std::move(p)); pending.push_back(std::move(c)); },
        [&](const std::string& address) { mailed.push_back(address); });
    sheet.show();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].contains("portrait"));
    EXPECT_TRUE(sheet.emailButton()->isHidden());  // not before the link
    pending[0]("https://127.0.0.1:1/invite/" + std::string(200, 'x'));
    EXPECT_FALSE(sheet.emailButton()->isHidden());
    EXPECT_TRUE(sheet.link()->text().contains("…"));  // the middle left out
    sheet.copyButton()->click();
    EXPECT_EQ(sheet.copyButton()->text(), "Copied");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *sheet.url());
    sheet.emailButton()->click();
    ASSERT_EQ(mailed.size(), 1u);
    EXPECT_TRUE(mailed[0].starts_with("mailto:?subject=Remote%20support"));

    sheet.hide();
    sheet.show();  // a new showing asks again; the old answer is void
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sheet.copyButton()->text(), "Copy");
    pending[1](std::unexpected(std::string("The server sent no invitation link.")));
    EXPECT_EQ(sheet.error()->text(), "The server sent no invitation link.");
    EXPECT_TRUE(sheet.emailButton()->isHidden());
}

TEST(InviteSheetView, PortraitIsACentredSquareJpeg) {
    QImage wide(300, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    auto portrait = InviteSheet::portrait(png.toBase64().toStdString());
    ASSERT_TRUE(portrait);
    QImage back;
    ASSERT_TRUE(back.loadFromData(QByteArray::fromBase64(QByteArray::fromStdString(*portrait)), "JPEG"));
    EXPECT_EQ(back.size(), QSize(128, 128));
    EXPECT_EQ(InviteSheet::portrait(""), std::nullopt);
    EXPECT_EQ(InviteSheet::portrait("bm90IGEgcGljdHVyZQ=="), std::nullopt);  // "not a picture"
}

TEST_F(NoticeBannersTest, MainViewStacksTheSectionsInTheirOrder) {
    AppNotices& store = make();
    FakeHelpAsk help;
    FakeHelpQueue queue;
    Branding branding(*defaults);
    MainView::Services s;
    s.defaults = defaults.get();
    s.updateMinimum = [] { return std::optional<std::string>("3.0"); };
    s.notices = &store;
    s.helpQueue = &queue;
    s.accessRefusal = [] { return std::optional<std::string>("refused"); };
    s.branding = &branding;
    s.helpAsk = &help;
    MainView view(std::move(s));
    QStringList names;
    for (QWidget* section : view.sections()) names << section->objectName();
    EXPECT_EQ(names.mid(0, 7), (QStringList{"updateRequiredBanner", "criticalNotices", "helpQueueSection", "otherNotices",
                                            "accessRefusalBanner", "brandCard", "helpAskCard"}));
    // A notice arriving reaches the banners through the store's change.
    receive(Json::array({notice("n1", true)}));
    settle();
    EXPECT_EQ(view.findChild<QWidget*>("criticalNotices")->findChildren<QToolButton*>("closeNotice").size(), 1);
}

TEST_F(NoticeBannersTest, AddressBookButtonShowsThePaneBesideTheColumn) {
    MainView::Services s;
    s.defaults = defaults.get();
    int made = 0;
    s.makeAddressBookPane = [&] {
        made++;
        auto* pane = new QWidget;
        pane->setObjectName("pane");
        return pane;
    };
    MainView view(std::move(s));
    AddressBookButton* button = view.addressBookButton();
    ASSERT_TRUE(button);
    EXPECT_EQ(button->accessibleName().toStdString(),
              "Address book: your saved computers and groups, ready to connect (Ctrl+Shift+B)");
    EXPECT_EQ(view.maximumWidth(), 400);
    button->click();
    ASSERT_TRUE(view.addressBookPane());
    EXPECT_TRUE(defaults->boolean("showAddressBook"));
    EXPECT_GT(view.maximumWidth(), 400);
    EXPECT_EQ(view.minimumHeight(), 620);
    EXPECT_EQ(button->accessibleName().toStdString(), "Hide address book (Ctrl+Shift+B)");
    button->click();
    settle();
    EXPECT_FALSE(view.addressBookPane());
    EXPECT_EQ(view.maximumWidth(), 400);
    EXPECT_FALSE(defaults->boolean("showAddressBook"));

    // Shown again after a restart: the setting is kept.
    (void)defaults->set("showAddressBook", true);
    MainView again([&] {
        MainView::Services t;
        t.defaults = defaults.get();
        t.makeAddressBookPane = [] { return new QWidget; };
        return t;
    }());
    EXPECT_TRUE(again.addressBookPane());
    EXPECT_EQ(made, 1);
    // Without an address book there is no button.
    MainView::Services none;
    none.defaults = defaults.get();
    MainView plain(std::move(none));
    EXPECT_FALSE(plain.addressBookButton());
}
