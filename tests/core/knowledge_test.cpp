#include "core/knowledge.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/package.h"

namespace vornquist {
namespace {

Page web_page(std::string text) {
    return Page{"https://example.com/page", "Page", std::move(text), {}, "requests_normal"};
}

std::vector<std::string> keywords_of(const std::vector<std::string>& texts) {
    std::vector<Page> pages;
    for (const std::string& text : texts) {
        pages.push_back(web_page(text));
    }
    return knowledge_from(pages, "Project")["keywords"].get<std::vector<std::string>>();
}

std::vector<std::string> list_of(const Json& entry, const char* name) {
    return entry[name].get<std::vector<std::string>>();
}

TEST(KnowledgeDocument, SerialisesTwoPagesByteForByte) {
    const std::string page_url = "https://example.com/products/widget";
    const std::vector<Page> pages = {
        Page{page_url,
             "Widget \"Pro\" – Größe",
             "Our widget offers a compact size/weight ratio.\tIt is ideal.\n"
             "Path C:\\tools\\bin is used daily by \"pros\".\n"
             "Ctrl\x01 chars\x1f and \b stay.\f\r\n"
             "Größe – 5 kg. Süß™ material and «quoted» résumé",
             {ImageCandidate{"https://example.com/img/w.jpg", "Widget \"Pro\"", page_url},
              ImageCandidate{"https://cdn.example.com/a/b.png?x=1&y=2", "", page_url}},
             "requests_normal"},
        Page{"https://example.com/files/manual.pdf",
             "manual.pdf",
             "[.PDF File] Successfully downloaded to downloads/manual.pdf",
             {},
             "Direct Download"},
    };

    const std::string expected = R"json({
  "schema_version": "1.0",
  "project": "Acme Ünïcode",
  "pages": [
    {
      "url": "https://example.com/products/widget",
      "title": "Widget \"Pro\" – Größe",
      "content": "Our widget offers a compact size/weight ratio.\tIt is ideal.\nPath C:\\tools\\bin is used daily by \"pros\".\nCtrl\u0001 chars\u001f and \b stay.\f\r\nGröße – 5 kg. Süß™ material and «quoted» résumé",
      "features": [
        "Our widget offers a compact size/weight ratio."
      ],
      "specifications": [
        "Our widget offers a compact size/weight ratio."
      ],
      "applications": [
        "Path C:\\tools\\bin is used daily by \"pros\"."
      ],
      "components": [
        "Süß™ material and «quoted» résumé"
      ],
      "images": [
        {
          "url": "https://example.com/img/w.jpg",
          "alt": "Widget \"Pro\"",
          "page_url": "https://example.com/products/widget"
        },
        {
          "url": "https://cdn.example.com/a/b.png?x=1&y=2",
          "alt": "",
          "page_url": "https://example.com/products/widget"
        }
      ],
      "scraping_method": "requests_normal"
    },
    {
      "url": "https://example.com/files/manual.pdf",
      "title": "manual.pdf",
      "content": "[.PDF File] Successfully downloaded to downloads/manual.pdf",
      "features": [],
      "specifications": [],
      "applications": [],
      "components": [],
      "images": [],
      "scraping_method": "Direct Download"
    }
  ],
  "keywords": [
    "pdf",
    "widget",
    "offers",
    "compact",
    "size",
    "weight",
    "ratio",
    "ideal",
    "path",
    "tools",
    "bin",
    "used",
    "daily",
    "pros",
    "ctrl",
    "chars",
    "stay",
    "material",
    "quoted",
    "sum",
    "file",
    "successfully",
    "downloaded",
    "downloads",
    "manual"
  ],
  "source_policy": "All facts are extracted from listed source pages."
})json";

    EXPECT_EQ(pretty_json(knowledge_from(pages, "Acme Ünïcode")), expected);
}

TEST(KnowledgeDocument, EmptyRunHasEmptyPagesAndKeywords) {
    EXPECT_EQ(pretty_json(knowledge_from({}, "P")),
              "{\n  \"schema_version\": \"1.0\",\n  \"project\": \"P\",\n  \"pages\": [],\n  \"keywords\": [],\n"
              "  \"source_policy\": \"All facts are extracted from listed source pages.\"\n}");
}

TEST(PrettyJson, EmptyImageMapIsThreeLines) {
    EXPECT_EQ(pretty_json(empty_image_map()), "{\n  \"images\": []\n}");
}

TEST(PrettyJson, EscapesOnlyQuotesBackslashesAndControls) {
    Json value = Json::object();
    value["text"] = "\x01\b\f\n\r\t\x1b\x1f\x7f /\"\\é€😀";
    value["empty_object"] = Json::object();
    value["empty_array"] = Json::array();
    value["count"] = 42;
    value["negative"] = -7;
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
    const Json value = std::string("a\xFF" "b\xE2\x82");
    EXPECT_EQ(pretty_json(value), "\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\"");
}

TEST(Sentences, CutsAtTerminalsFollowedByWhiteSpaceAndAtLineFeeds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    std::string umlauts_20;
    std::string umlauts_21;
    for (int i = 0; i < 20; ++i) {
        umlauts_20 += "ä";
    }
    umlauts_21 = umlauts_20 + "€";
    const std::vector<Case> cases = {
        {"abbreviation", "Dr. Smith joined the sales team in 2019.", {"Smith joined the sales team in 2019."}},
        {"decimal", "The unit weighs 3.5 kg and fits any bench.", {"The unit weighs 3.5 kg and fits any bench."}},
        {"terminals",
         "Is it really that good? Yes, it truly is that good! It has been tested in the lab.",
         {"Is it really that good?", "Yes, it truly is that good!", "It has been tested in the lab."}},
        {"line feed runs",
         "The first line is long enough\n\n\nThe second line is long enough\nMenu\nHome",
         {"The first line is long enough", "The second line is long enough"}},
        {"white space without terminal does not cut",
         "a list of words without end   and more words",
         {"a list of words without end   and more words"}},
        {"dot without white space does not cut", "Version 2.Next is out on site.example.org today",
         {"Version 2.Next is out on site.example.org today"}},
        {"carriage return and blanks are trimmed", "  A first line long enough to keep\r\n\tA second line long enough  ",
         {"A first line long enough to keep", "A second line long enough"}},
        {"no-break space after a dot cuts", "This sentence ends right here.\u00A0And this one follows closely.",
         {"This sentence ends right here.", "And this one follows closely."}},
        {"20 code points dropped, 21 kept", umlauts_20 + "\n" + umlauts_21 + "\n  " + umlauts_20 + "  ",
         {umlauts_21}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentences(c.text), c.expected) << c.name;
    }
}

TEST(SentenceLists, WordsMatchInsideLongerWords) {
    const Json document = knowledge_from(
        {web_page("Contact the sales department for quotes.\nOur team stays focused on quality.\n"
                  "We emphasize clean welding seams.")},
        "P");
    const Json& entry = document["pages"][0];
    EXPECT_EQ(list_of(entry, "components"), std::vector<std::string>{"Contact the sales department for quotes."});
    EXPECT_EQ(list_of(entry, "applications"), std::vector<std::string>{"Our team stays focused on quality."});
    EXPECT_EQ(list_of(entry, "specifications"), std::vector<std::string>{"We emphasize clean welding seams."});
    EXPECT_TRUE(list_of(entry, "features").empty());
}

TEST(SentenceLists, KeepTheFirstThirtyMatches) {
    std::string text;
    std::vector<std::string> first_thirty;
    for (int i = 1; i <= 45; ++i) {
        const std::string sentence = "Feature number " + std::to_string(i) + " of this product line.";
        text += sentence + (i % 2 == 0 ? "\n" : " ");
        if (i <= 30) {
            first_thirty.push_back(sentence);
        }
    }
    const Json document = knowledge_from({web_page(text)}, "P");
    const Json& entry = document["pages"][0];
    EXPECT_EQ(list_of(entry, "features"), first_thirty);
    EXPECT_TRUE(list_of(entry, "specifications").empty());
    EXPECT_TRUE(list_of(entry, "applications").empty());
    EXPECT_TRUE(list_of(entry, "components").empty());
}

TEST(SentenceLists, ListsAreIndependent) {
    // The first sentence is in all four lists; a full features list does not stop the others.
    std::string text = "This SYSTEM offers the ideal VOLTAGE for industry.\n";
    for (int i = 0; i < 35; ++i) {
        text += "Another benefit worth reading about.\n";
    }
    text += "The housing material is aluminium.\n";
    const Json document = knowledge_from({web_page(text)}, "P");
    const Json& entry = document["pages"][0];
    const std::string all = "This SYSTEM offers the ideal VOLTAGE for industry.";
    EXPECT_EQ(list_of(entry, "features").size(), 30u);
    EXPECT_EQ(list_of(entry, "features").front(), all);
    EXPECT_EQ(list_of(entry, "specifications"), std::vector<std::string>{all});
    EXPECT_EQ(list_of(entry, "applications"), std::vector<std::string>{all});
    EXPECT_EQ(list_of(entry, "components"), (std::vector<std::string>{all, "The housing material is aluminium."}));
}

TEST(SentenceLists, MatchTheUnicodeLowerCase) {
    // "İ" lower-cases to "i" and a combining dot, which breaks the word; "Ä" lower-cases but is no letter of
    // any word; a long non-ASCII sentence still finds its ASCII words.
    const Json document = knowledge_from(
        {web_page("İNDUSTRY grade fittings, nothing else.\nÄltere TECHNICAL Daten für Geräte.")}, "P");
    const Json& entry = document["pages"][0];
    EXPECT_TRUE(list_of(entry, "applications").empty());
    EXPECT_EQ(list_of(entry, "specifications"), std::vector<std::string>{"Ältere TECHNICAL Daten für Geräte."});
}

TEST(SentenceLists, PageWithoutLongSentencesStillCountsItsWords) {
    const Json document = knowledge_from({web_page("Home\nAbout widgets\nFeatures\nContact")}, "P");
    const Json& entry = document["pages"][0];
    for (const char* name : {"features", "specifications", "applications", "components"}) {
        EXPECT_TRUE(list_of(entry, name).empty()) << name;
    }
    EXPECT_EQ(document["keywords"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"home", "about", "widgets", "features", "contact"}));
}

TEST(Keywords, TokensAndRanking) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one and two letters", {"a an ox cat, dog."}, {"cat", "dog"}},
        {"stop words",
         {"The cat and the dog are from our farm with your help for this that was"},
         {"cat", "dog", "farm", "help"}},
        {"digits before the first letter", {"3d-printer 3D-Printer 2024 123abc 4x4"}, {"d-printer", "abc"}},
        {"hyphenated compounds and hyphen ends",
         {"well-known state-of-the-art multi- --flag"},
         {"well-known", "state-of-the-art", "multi-", "flag"}},
        {"non-ASCII letters end a token", {"café crème naïve façade"}, {"caf", "ade"}},
        {"Unicode lower case", {"İdeal \u212Aelvin WIDGET Widget widget"}, {"widget", "deal", "kelvin"}},
        {"higher count first", {"alpha beta beta beta gamma gamma"}, {"beta", "gamma", "alpha"}},
        {"ties by first occurrence across pages", {"zeta alpha", "alpha zeta beta beta"}, {"zeta", "alpha", "beta"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keywords_of(c.pages), c.expected) << c.name;
    }
}

TEST(Keywords, KeepsTheFirstHundred) {
    std::string text;
    std::vector<std::string> expected = {"word149"};
    for (int i = 0; i < 150; ++i) {
        char word[8];
        std::snprintf(word, sizeof word, "word%03d", i);
        text += std::string(word) + " ";
        if (i < 99) {
            expected.push_back(word);
        }
    }
    text += "word149";
    EXPECT_EQ(keywords_of({text}), expected);
}

}  // namespace
}  // namespace vornquist
