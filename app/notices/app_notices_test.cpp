#include "app/notices/app_notices.h"

#include <gtest/gtest.h>

#include "app/notices/notices_fixture.h"

using namespace kn;
using kn::testing::NoticesTest;
using Notice = AppNotices::Notice;

TEST(NoticeReading, LanguageChoiceFromTextObjects) {
    struct Case {
        Json value;
        std::string language;
        std::optional<std::string> expected;
    };
    const Json deChFr = {{"de-CH", "Grüezi"}, {"fr", "Salut"}};
    const Json enDe = {{"en", "Hello"}, {"de", "Hallo"}};
    const Case cases[] = {
        {deChFr, "de", "Grüezi"},    // nothing tried in order; de-CH begins with de
        {deChFr, "fr", "Salut"},
        {deChFr, "it", "Grüezi"},    // no key begins with it: the first key in text order
        {enDe, "pt-BR", "Hello"},    // en is tried before de
        {enDe, "de-AT", "Hallo"},    // the base language
        {{{"en", ""}, {"de", "Hallo"}}, "en", "Hallo"},  // an empty value is passed over in the tried keys
        {{{"en-GB", ""}, {"zz", "x"}}, "en", ""},        // ... but not when found by its beginning
        {"plain", "fr", "plain"},
        {"", "en", std::nullopt},
        {Json::object(), "en", std::nullopt},
        {{{"en", "Hello"}, {"de", 5}}, "en", std::nullopt},
        {42, "en", std::nullopt},
        {Json::array({"en"}), "en", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppNotices::localizedText(c.value, c.language), c.expected) << c.value.dump() << " " << c.language;
}

TEST(NoticeReading, FieldsLinksAndLabels) {
    AppNotices::Reading reading{"en", "https://web.example"};
    struct Case {
        Json json;
        std::optional<Notice> expected;
    };
    const Case cases[] = {
        {{{"id", "a"}, {"text", "T"}}, Notice{"a", "T", std::nullopt, "", false}},
        {{{"id", "a"}, {"text", "T"}, {"level", "critical"}}, Notice{"a", "T", std::nullopt, "", true}},
        {{{"id", "a"}, {"text", "T"}, {"level", "Critical"}}, Notice{"a", "T", std::nullopt, "", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "download"}},
         Notice{"a", "T", "https://web.example/download/Kestrelon.pkg", "Download", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "https://x.example/p?q=1#f"}},
         Notice{"a", "T", "https://x.example/p?q=1#f", "Learn More", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "https://x.example/"}, {"linkText", {{"en", "Read"}}}},
         Notice{"a", "T", "https://x.example/", "Read", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "https://x.example/"}, {"linkText", ""}},
         Notice{"a", "T", "https://x.example/", "Learn More", false}},
        // Not a link: unencrypted, another case of the scheme, not an address, not a text.
        {{{"id", "a"}, {"text", "T"}, {"link", "http://x.example/"}, {"linkText", "Read"}},
         Notice{"a", "T", std::nullopt, "", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "HTTPS://x.example/"}}, Notice{"a", "T", std::nullopt, "", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", "https://x.example/a b"}}, Notice{"a", "T", std::nullopt, "", false}},
        {{{"id", "a"}, {"text", "T"}, {"link", 7}}, Notice{"a", "T", std::nullopt, "", false}},
        // No notice at all.
        {{{"id", ""}, {"text", "T"}}, std::nullopt},
        {{{"id", 5}, {"text", "T"}}, std::nullopt},
        {{{"text", "T"}}, std::nullopt},
        {{{"id", "a"}, {"text", ""}}, std::nullopt},
        {{{"id", "a"}, {"text", Json::object()}}, std::nullopt},
        {{{"id", "a"}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Notice::fromJson(c.json, reading), c.expected) << c.json.dump();
}

TEST_F(NoticesTest, NothingReadChangesNothing) {
    make();
    for (auto [list, all] : {std::pair<std::optional<Json>, std::optional<Json>>{Json::array(), std::nullopt},
                             {std::nullopt, std::nullopt},
                             {Json("notices"), Json::array({1, 2})},
                             {Json::array({notice("a"), 3}), std::nullopt},
                             {Json::array({{{"id", ""}, {"text", "x"}}}), std::nullopt}})
        receive(list, all);
    EXPECT_TRUE(notices->shown().empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(clock.pendingCount(), 0u) << "no expiry timer was made";
}

TEST_F(NoticesTest, ShownImportantFirstThenByIdAndLoggedOnce) {
    make();
    receive(Json::array({notice("c"), notice("b", true), notice("a")}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(log.contains("Kestrelon: notice b from the server: about b"));

    // The same notices again: no new line, no change announced; a changed text replaces the notice.
    auto lines = log.lines().size();
    receive(Json::array({notice("c"), notice("b", true), notice("a")}));
    EXPECT_EQ(log.lines().size(), lines);
    EXPECT_EQ(changes, 1);
    Json changed = notice("a");
    changed["text"] = "new";
    receive(Json::array({changed}));
    EXPECT_EQ(notices->shown()[1].text, "new");
    EXPECT_EQ(changes, 2);
}

TEST_F(NoticesTest, IdListEndsNoticesThatItNoLongerNames) {
    make();
    // The first list ends nothing, since nothing was listed before.
    receive(Json::array({notice("a"), notice("b"), notice("u")}), Json::array({"a", "b"}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "b", "u"}));
    receive(std::nullopt, Json::array({"a"}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "u"}));
    EXPECT_TRUE(log.contains("Kestrelon: notice b ended on the server"));
    // An empty list after a non-empty one ends every listed notice; "u" was never listed and stays.
    receive(std::nullopt, Json::array());
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"u"}));
    // A list that is not all texts ends nothing.
    receive(Json::array({notice("a")}), Json::array({"a"}));
    receive(std::nullopt, Json::array({"u", 1}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"a", "u"}));
}

TEST_F(NoticesTest, ClosingOrdinaryAndImportantNotices) {
    make();
    receive(Json::array({notice("o"), notice("i", true)}));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Important message from Kestrelon");
    EXPECT_EQ(alerts[0].body, "about i");
    EXPECT_EQ(alerts[0].identifier, "notice-i");
    EXPECT_EQ(alerts[0].category, "notice");
    EXPECT_EQ(stored("notifiedNotices"), (std::vector<std::string>{"i"}));

    // Important: hidden until the process ends, nothing stored, not told again.
    notices->close("i");
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"o"}));
    EXPECT_TRUE(stored("closedNotices").empty());
    EXPECT_TRUE(log.contains("Kestrelon: important notice i closed until Kestrelon starts again"));
    receive(Json::array({notice("i", true)}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"o"}));
    EXPECT_EQ(alerts.size(), 1u);

    // Ordinary, closed twice (the second time it is no longer shown): one entry, at the end.
    defaults->set("closedNotices", Json::array({"x", "o", "y"}));
    notices->close("o");
    notices->close("o");
    EXPECT_EQ(stored("closedNotices"), (std::vector<std::string>{"x", "y", "o"}));
    EXPECT_TRUE(notices->shown().empty());
    EXPECT_TRUE(log.contains("Kestrelon: notice o closed"));

    // A 51st closed id drops the oldest.
    std::vector<std::string> fifty;
    for (int i = 0; i < 50; ++i) fifty.push_back("n" + std::to_string(i));
    defaults->set("closedNotices", Json(fifty));
    notices->close("z");
    auto after = stored("closedNotices");
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(after.front(), "n1");
    EXPECT_EQ(after.back(), "z");
}

TEST_F(NoticesTest, ImportantNoticeClosedForGoodIsNeitherShownNorTold) {
    defaults->set("closedNotices", Json::array({"i"}));
    make();
    receive(Json::array({notice("i", true)}));
    EXPECT_TRUE(notices->shown().empty());
    EXPECT_TRUE(alerts.empty());
    // And one told in an earlier run is not told again.
    defaults->set("notifiedNotices", Json::array({"j"}));
    receive(Json::array({notice("j", true)}));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"j"}));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(NoticesTest, ANoticeNotReceivedAgainExpiresAfterSixHours) {
    make();
    receive(Json::array({notice("once")}));
    clock.advance(std::chrono::hours(5) + std::chrono::minutes(55));
    receive(Json::array({notice("again")}));
    clock.advance(std::chrono::minutes(4));
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"again", "once"}));
    clock.advance(std::chrono::minutes(1));  // 6 h after "once": the 10-minute refresh drops it
    EXPECT_EQ(shownIds(), (std::vector<std::string>{"again"}));
    clock.advance(std::chrono::hours(6));
    EXPECT_TRUE(notices->shown().empty());
}
