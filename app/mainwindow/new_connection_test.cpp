#include "app/mainwindow/new_connection.h"

#include <gtest/gtest.h>

using namespace kn;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names(const std::vector<const SavedComputer*>& list) {
    std::vector<std::string> out;
    for (auto* c : list) out.push_back(c->displayName);
    return out;
}

struct Book {
    Book() {
        auto t = std::chrono::system_clock::time_point{} + 1000h;
        entries = {
            {"A", "111222333", "Front Desk", "desk-mac", "anna", std::nullopt, t + 1h},
            {"B", "123456000", "Lab", "", "", std::string("prof-lab"), t + 1h},  // same date as A: stays after it
            {"C", "555666777", "Studio MAC ", "", "", std::nullopt, std::nullopt},
            {"D", "999888777", "123 456 corner", "", "macuser", std::nullopt, t + 3h},
            {"E", "444555666", "Never", "", "", std::nullopt, std::nullopt},
        };
    }
    NewConnectionModel model() {
        return NewConnectionModel(
            entries, [](const std::string& entry) -> std::optional<std::string> {
                if (entry == "B") return std::string("saved-B");
                return std::nullopt;
            },
            [](const std::string& id, const std::string& pw) { return "digest(" + id + "," + pw + ")"; });
    }
    std::vector<SavedComputer> entries;
};

}  // namespace

TEST(NewConnection, MatchListOrderAndQueries) {
    Book b;
    EXPECT_EQ(names(matchList(b.entries, "")),
              (std::vector<std::string>{"123 456 corner", "Front Desk", "Lab", "Studio MAC ", "Never"}));
    EXPECT_EQ(names(matchList(b.entries, "  Mac \t")),  // name, computer name or user name, any case
              (std::vector<std::string>{"123 456 corner", "Front Desk", "Studio MAC "}));
    EXPECT_EQ(names(matchList(b.entries, "123 456")),  // by name with the blank, and by ID without it
              (std::vector<std::string>{"123 456 corner", "Lab"}));
    EXPECT_TRUE(matchList(b.entries, "zzz").empty());

    std::vector<SavedComputer> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back({std::to_string(i), "1", "pc" + std::to_string(i), "", "", std::nullopt,
                          std::chrono::system_clock::time_point{} + std::chrono::hours(i)});
    EXPECT_EQ(names(matchList(twelve, "")),
              (std::vector<std::string>{"pc11", "pc10", "pc9", "pc8", "pc7", "pc6", "pc5", "pc4"}));
}

TEST(NewConnection, ChoicesTakeTheTypedDigestOverTheSavedPasswordAndTheEntrysProfile) {
    Book b;
    auto m = b.model();
    m.query = "123 456";
    EXPECT_FALSE(m.holdsID());
    EXPECT_FALSE(m.connectTyped(ConnectMode::screen));
    m.query = "1234567890";
    EXPECT_TRUE(m.holdsID());
    EXPECT_EQ(m.submit()->id, "123456789");  // the tenth digit is dropped

    m.query = "123-456-000";
    m.profileID = "picked";
    auto c = m.connectTyped(ConnectMode::files);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "saved-B");
    EXPECT_EQ(c->profileID, "prof-lab");  // the saved computer's own profile wins
    EXPECT_EQ(c->mode, ConnectMode::files);
    m.password = "secret";
    EXPECT_EQ(m.connectTyped(ConnectMode::screen)->password, "digest(123456000,secret)");
    // A click on a listed computer ignores the typed password.
    EXPECT_EQ(m.connectEntry(b.entries[1], ConnectMode::screen).password, "saved-B");

    m.query = "987654321";  // not saved: the picker's profile, no password but the typed one
    m.password.clear();
    c = m.connectTyped(ConnectMode::terminal);
    EXPECT_EQ(c->profileID, "picked");
    EXPECT_FALSE(c->password);

    m.query = "studio";  // no ID: Return takes the first match
    EXPECT_EQ(m.submit()->id, "555666777");
    m.query = "nothing here";
    EXPECT_FALSE(m.submit());
}
