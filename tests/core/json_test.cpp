/*
 * Tests the two JSON writers and the reader's refusal of oversized numbers. pretty_json is checked
 * against fixed texts and then against the JSON library's own dump on random values, so the
 * library serves as the reference for layout, escapes and broken UTF-8. one_line_json is checked
 * against fixed texts that are also parsed back. The reader is checked by the message of the
 * JsonReadError it throws.
 */
#include "core/json.h"

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_reader.h"

namespace vornquist {
namespace {

TEST(PrettyJson, EscapesOnlyQuotesBackslashesAndControls) {
    Json value = Json::object();
    value["text"] = "\x01\b\f\n\r\t\x1b\x1f\x7f /\"\\é€😀";
    value["empty_object"] = Json::object();
    value["empty_array"] = Json::array();
    value["count"] = 42;
    value["negative"] = -7;
    // Members appear in the order they were added, not sorted: "text" comes first and "count"
    // after "empty_array".
    EXPECT_EQ(pretty_json(value),
              "{\n"
              "  \"text\": \"\\u0001\\b\\f\\n\\r\\t\\u001b\\u001f\x7f /\\\"\\\\é€😀\",\n"
              "  \"empty_object\": {},\n"
              "  \"empty_array\": [],\n"
              "  \"count\": 42,\n"
              "  \"negative\": -7\n"
              "}");
}

TEST(PrettyJson, ReplacesInvalidUtf8InsteadOfThrowing) {
    // The literal is split because "b" is a hex digit and would otherwise be read as part of \xFF.
    // Replacement goes by broken sequence, not by byte: the cut-off pair E2 82 becomes one U+FFFD,
    // just as the single FF does.
    const Json value = std::string(
        "a\xFF"
        "b\xE2\x82");
    EXPECT_EQ(pretty_json(value),
              "\"a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\"");
}

TEST(PrettyJson, MatchesTheJsonLibraryOnRandomValues) {
    // Random bytes, weighted towards the ones that need care: controls, quotes, backslashes, multi-byte
    // characters whole or broken, at every position of an eight-byte word.
    std::mt19937 random(7);
    // The broken pieces cover cut-off characters, overlong forms, a surrogate (ED A0 80) and a
    // value past U+10FFFF (F4 90 80 80). ED 9F BF and F4 8F BF BF are the last valid characters
    // before those two limits. Neighbours can also join: C2 followed by BF is a whole character.
    const std::vector<std::string> pieces = {"a",
                                             "Z",
                                             "/",
                                             "\"",
                                             "\\",
                                             "\x01",
                                             "\x1f",
                                             "\x7f",
                                             "\t",
                                             "\n",
                                             "é",
                                             "€",
                                             "😀",
                                             "\xE2\x82",
                                             "\xFF",
                                             "\xC0\xAF",
                                             "\xED\xA0\x80",
                                             "\xF4\x90\x80\x80",
                                             "abcdefgh",
                                             " ",
                                             "\xE0\x80\xAF",
                                             "\xF0\x8F\xBF\xBF",
                                             "\xF0\x9F\x98",
                                             "\xED\x9F\xBF",
                                             "\xF4\x8F\xBF\xBF",
                                             "\xC2",
                                             "\xBF",
                                             "Жж"};
    // Joins 0 to 39 pieces, so empty keys and texts occur too. Plain remainders of the fixed-seed
    // generator give the same draws on every platform, which lets a reported round be repeated.
    const auto random_text = [&] {
        std::string text;
        const int count = static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        return text;
    };
    for (int round = 0; round < 300; ++round) {
        Json value = Json::object();
        value[random_text()] = random_text();
        value["list"] = Json::array({random_text(), Json::object(), Json::array(), 3, -4, 2.5, true, nullptr,
                                     Json::object({{random_text(), Json::array({random_text()})}})});
        value["n"] = static_cast<std::uint64_t>(random());
        // Indent of two, non-ASCII left unescaped, and broken UTF-8 replaced; with the library's
        // default handler, dump would throw on the broken pieces.
        const std::string reference = value.dump(2, ' ', false, Json::error_handler_t::replace);
        ASSERT_EQ(pretty_json(value), reference) << "round " << round;
        // Written alone, the list has to start at indent zero, although it sat one level deep
        // before.
        ASSERT_EQ(pretty_json(value["list"]),
                  value["list"].dump(2, ' ', false, Json::error_handler_t::replace));
    }
    EXPECT_EQ(pretty_json(Json("plain")), "\"plain\"");
    EXPECT_EQ(pretty_json(Json::array()), "[]");
}

TEST(OneLineJson, MatchesTheLayoutAndParsesBack) {
    const std::vector<std::pair<Json, std::string>> cases = {
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {Json({{"a", Json::array()}, {"b", Json::object()}}), R"({"a": [], "b": {}})"},
        {Json({{"z", 1}, {"a", {1, -2, true, nullptr}}}), R"({"z": 1, "a": [1, -2, true, null]})"},
        {Json("a/b ü \x7f \u2028"), "\"a/b ü \x7f \u2028\""},
        {Json(std::string("\b\f\n\r\t\x01\x1f\"\\", 9)), R"("\b\f\n\r\t\u0001\u001f\"\\")"},
        {Json({{"k\n", {{"x", "y"}}}}), R"({"k\n": {"x": "y"}})"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(one_line_json(value), text);
        // Also proves that the expected text is itself valid JSON with the same value.
        EXPECT_EQ(Json::parse(text), value);
    }
}

// A number beyond the range of a double is a reading failure like any other, quoted and cut like one.
TEST(ReadJson, NumbersBeyondTheRangeFailToRead) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Far longer than the quote may be, so the message shows the first JSON_QUOTE_LENGTH digits
    // and an ellipsis, and "e999" is cut off. In the second case the quote holds the number alone,
    // without the brackets around it.
    const std::string digits(500, '9');
    const std::vector<Case> cases = {
        {"1e999", "JSON parse error: a number too large; last read: '1e999'"},
        {"{\"value\": [-46e626]}", "JSON parse error: a number too large; last read: '-46e626'"},
        {digits + "e999", "JSON parse error: a number too large; last read: '" +
                              digits.substr(0, JSON_QUOTE_LENGTH) + "\u2026'"},
    };
    for (const Case& c : cases) {
        try {
            read_json(c.text);
            // Reached only if the reader accepts the number; without it, a missing exception would
            // let the case pass.
            ADD_FAILURE() << c.text << " was read";
        } catch (const JsonReadError& failure) {
            EXPECT_EQ(failure.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace vornquist
