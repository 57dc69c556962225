#include "host/dispatch/chat_messages.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"

namespace kn {
namespace {

using Session = testing::SentSession;

std::shared_ptr<Session> make(const char* id, bool connected, ControlledSession::Notice notice) {
    auto s = std::make_shared<Session>(id, TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    s->connected = connected;
    s->noticeState = notice;
    return s;
}

TEST(ChatMessages, ReactionsAndPreviewsReachTheOtherTechnicians) {
    using N = ControlledSession::Notice;
    auto a = make("A", true, N::shown), b = make("B", true, N::shown), c = make("C", true, N::held),
         d = make("D", false, N::shown);
    a->technician.company = "Acme";  // no name: the shown name stands in
    std::vector<std::string> applied;
    std::map<std::string, LinkPreview> previews;
    ChatMessages::Parts parts;
    parts.sessions = [&] { return std::vector<std::shared_ptr<ControlledSession>>{a, b, c, d}; };
    parts.applyReaction = [&](const std::string& e, const std::string& n, bool on, const std::string& id) {
        applied.push_back(e + " " + n + (on ? " on " : " off ") + id);
    };
    parts.attachPreview = [&](const std::string& id, const LinkPreview& p) { previews.try_emplace(id, p); };
    ChatMessages chat(std::move(parts));

    chat.receiveChatReaction(Json::object(), *a, "x", true, "ID1");
    const std::string name = a->technician.displayName();
    ASSERT_EQ(b->sent.size(), 1u);
    EXPECT_EQ(b->sent[0], (Json{{"t", "chat-react"}, {"id", "ID1"}, {"emoji", "x"}, {"on", true}, {"name", name}}));
    EXPECT_TRUE(a->sent.empty());
    EXPECT_TRUE(c->sent.empty());
    EXPECT_TRUE(d->sent.empty());
    chat.receiveChatReaction({{"name", "Bo"}}, *b, "x", false, "ID1");
    EXPECT_EQ(applied.back(), "x Bo off ID1");

    auto first = LinkPreview::fromJson({{"url", "https://a.example"}, {"title", "A"}});
    auto second = LinkPreview::fromJson({{"url", "https://b.example"}});
    ASSERT_TRUE(first && second);
    chat.receiveChatPreview(*first, "ID1", *a);
    chat.receiveChatPreview(*second, "ID1", *a);
    EXPECT_EQ(previews.at("ID1"), *first);
    EXPECT_EQ(c->sent.size(), 2u);  // previews go whatever the notice
    EXPECT_EQ(c->sent.back(), (Json{{"t", "chat-preview"}, {"id", "ID1"}, {"preview", {{"url", "https://b.example"}}}}));
}

TEST(ChatMessages, PreviewReader) {
    EXPECT_FALSE(LinkPreview::fromJson(Json::object()));
    EXPECT_FALSE(LinkPreview::fromJson({{"url", 5}}));
    EXPECT_FALSE(LinkPreview::fromJson({{"url", "u"}, {"title", 1}}));
    EXPECT_FALSE(LinkPreview::fromJson({{"url", "u"}, {"image", "%%"}}));
    EXPECT_FALSE(LinkPreview::fromJson({{"url", std::string(LinkPreview::kMaxURL + 1, 'u')}}));
    auto p = LinkPreview::fromJson({{"url", "u"}, {"site", "s"}, {"image", "aGk="}, {"other", 1}});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->json(), (Json{{"url", "u"}, {"site", "s"}, {"image", "aGk="}}));
}

}  // namespace
}  // namespace kn
