#include "host/dispatch/control_keys.h"

#include <gtest/gtest.h>

namespace kn {
namespace {

using State = ControlRead::State;

TEST(ControlKeys, KindsConversionsAndBounds) {
    struct Case {
        Json value;
        ControlKind kind;
        State state;
    };
    const Case cases[] = {
        {"x", ControlKind::string, State::value},
        {5, ControlKind::string, State::absent},
        {true, ControlKind::boolean, State::value},
        {1, ControlKind::boolean, State::absent},
        {2.7, ControlKind::integer, State::value},
        {"2", ControlKind::integer, State::absent},
        {1e30, ControlKind::integer, State::refused},
        {65535, ControlKind::uint16, State::value},
        {65536, ControlKind::uint16, State::refused},
        {-1, ControlKind::uint16, State::refused},
        {2147483648.0, ControlKind::int32, State::refused},
        {-2147483648LL, ControlKind::int32, State::value},
        {"8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3f", ControlKind::uuid, State::value},
        {"8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3", ControlKind::uuid, State::refused},
        {"aGk=", ControlKind::base64, State::value},
        {"aGk", ControlKind::base64, State::refused},
        {Json::array({"a", "b"}), ControlKind::strings, State::value},
        {Json::array({"a", 1}), ControlKind::strings, State::absent},
        {Json::array({1, 2}), ControlKind::integers, State::value},
        {Json::array({1, 2.5}), ControlKind::integers, State::absent},
        {Json::array({18446744073709551615ULL}), ControlKind::integers, State::refused},
        {Json::object(), ControlKind::object, State::value},
        {Json::array(), ControlKind::object, State::absent},
    };
    for (const auto& c : cases) {
        Json message = {{"k", c.value}};
        EXPECT_EQ(readControlKey(message, "k", c.kind).state, c.state) << c.value.dump();
    }
    EXPECT_EQ(readControlKey(Json::object(), "k", ControlKind::string).state, State::absent);
    EXPECT_EQ(readControlKey(Json::array(), "k", ControlKind::string).state, State::absent);

    auto uuid = readControlKey({{"k", "8f0a4f61-3c1e-4b8e-9d55-0d5b7a1c2e3f"}}, "k", ControlKind::uuid);
    EXPECT_EQ(std::get<std::string>(uuid.value), "8F0A4F61-3C1E-4B8E-9D55-0D5B7A1C2E3F");
    auto bytes = readControlKey({{"k", "aGk="}}, "k", ControlKind::base64);
    EXPECT_EQ(std::get<crypto::Bytes>(bytes.value), (crypto::Bytes{'h', 'i'}));
    // An array of objects keeps its objects and passes over the rest.
    auto objects = readControlKey({{"k", Json::array({1, Json::object({{"a", 1}}), "x"})}}, "k", ControlKind::objects);
    EXPECT_EQ(std::get<Json>(objects.value), Json::array({Json::object({{"a", 1}})}));
}

TEST(ControlKeys, TerminalIDs) {
    EXPECT_EQ(readTerminalID({{"tid", "tab1"}}), "tab1");
    EXPECT_EQ(readTerminalID({{"tid", std::string(16, 'a')}}), std::string(16, 'a'));
    for (const Json& bad : {Json(std::string(17, 'a')), Json(""), Json("tab-1"), Json("tab 1"), Json("t\xC3\xA9"), Json(1)})
        EXPECT_FALSE(readTerminalID({{"tid", bad}})) << bad.dump();
    EXPECT_FALSE(readTerminalID(Json::object()));
}

TEST(ControlKeys, LineBreaksAndCharacters) {
    for (const char* text : {"a\nb", "a\vb", "a\fb", "a\rb", "a\xC2\x85", "\xE2\x80\xA8", "x\xE2\x80\xA9"})
        EXPECT_TRUE(hasLineBreak(text)) << text;
    EXPECT_FALSE(hasLineBreak("plain p\xC3\xA4ss\tword"));
    EXPECT_EQ(characterCount("p\xC3\xA4ss"), 4u);
}

}  // namespace
}  // namespace kn
