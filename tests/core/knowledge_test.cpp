/*
 * Checks how page texts become a knowledge document: cutting text into sentences, sorting them
 * into four word-based lists, ranking keywords and printing the JSON. The helpers wrap bare texts
 * in pages, run knowledge_from and pull one list back out, so most cases are just a text and the
 * expected strings. A plain second implementation in the reference namespace repeats the rules for
 * sentences, lists and keywords, and a test with random text compares both results. A change to a
 * rule, such as a new list word or stop word, therefore has to be made in the reference as well as
 * in the fixed cases.
 */
#include "core/knowledge.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/sentences.h"
#include "core/unicode.h"

namespace vornquist {
namespace {

// The title "Page" is also a check: it would pass as a four-letter keyword, yet the keyword tests
// do not expect it, so only the page text may feed the keywords. Pages built here share one
// address, and tests with several pages rely on them staying separate entries.
Page web_page(std::string text) {
    return Page{"https://example.com/page", "Page", std::move(text), {}, "requests_normal"};
}

// The result keeps the order of the document, so callers compare the ranking as well as the set of
// words. One string in texts stands for one page.
std::vector<std::string> keywords_of(const std::vector<std::string>& texts) {
    std::vector<Page> pages;
    for (const std::string& text : texts) {
        pages.push_back(web_page(text));
    }
    return knowledge_from(pages, "Project")["keywords"].get<std::vector<std::string>>();
}

// The entry is const, so the look-up cannot add a missing name; name has to be a list the page
// entry already holds.
std::vector<std::string> list_of(const Json& entry, const char* name) {
    return entry[name].get<std::vector<std::string>>();
}

// Pins escaping, member order and indentation together. Quotes, backslashes and control characters
// are escaped, while valid non-ASCII text such as "Größe" stays as it is. The first page also
// passes through the length rule: "It is ideal." contains a word of the applications list but has
// only 12 code points, so it appears in no list.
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

    // The keyword order follows from the counts: "pdf" occurs twice in the second page's text and
    // leads, while the others occur once and stand in order of first occurrence. "sum" comes from
    // "résumé", where both "é" end a token and the single "r" is too short. "Widget" in the title
    // adds nothing, otherwise "widget" would tie with "pdf" and, seen earlier, stand before it.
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

// Without pages the lists must still print as [] and not as null or be left out, and the text ends
// at the closing brace without a line feed.
TEST(KnowledgeDocument, EmptyRunHasEmptyPagesAndKeywords) {
    EXPECT_EQ(
        pretty_json(knowledge_from({}, "P")),
        "{\n  \"schema_version\": \"1.0\",\n  \"project\": \"P\",\n  \"pages\": [],\n  \"keywords\": [],\n"
        "  \"source_policy\": \"All facts are extracted from listed source pages.\"\n}");
}

// A cut and a drop are separate steps. In the abbreviation case "Dr." is cut off like a sentence
// and then dropped for its length, which is why the expected text starts at "Smith". "Menu" and
// "Home" vanish the same way.
TEST(Sentences, CutsAtTerminalsFollowedByWhiteSpaceAndAtLineFeeds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Each "ä" takes two bytes in UTF-8, so 20 of them are 40 bytes. A limit that counted bytes
    // would keep this string, one that counts code points drops it.
    std::string umlauts_20;
    std::string umlauts_21;
    for (int i = 0; i < 20; ++i) {
        umlauts_20 += "ä";
    }
    // One more code point makes 21, the shortest length that is kept. In the last line of that
    // case the blanks around the 20 umlauts make 24 code points, so it is dropped only if trimming
    // comes before counting.
    umlauts_21 = umlauts_20 + "€";
    const std::vector<Case> cases = {
        {"abbreviation",
         "Dr. Smith joined the sales team in 2019.",
         {"Smith joined the sales team in 2019."}},
        {"decimal",
         "The unit weighs 3.5 kg and fits any bench.",
         {"The unit weighs 3.5 kg and fits any bench."}},
        {"terminals",
         "Is it really that good? Yes, it truly is that good! It has been tested in the lab.",
         {"Is it really that good?", "Yes, it truly is that good!", "It has been tested in the lab."}},
        {"line feed runs",
         "The first line is long enough\n\n\nThe second line is long enough\nMenu\nHome",
         {"The first line is long enough", "The second line is long enough"}},
        {"white space without terminal does not cut",
         "a list of words without end   and more words",
         {"a list of words without end   and more words"}},
        {"dot without white space does not cut",
         "Version 2.Next is out on site.example.org today",
         {"Version 2.Next is out on site.example.org today"}},
        {"carriage return and blanks are trimmed",
         "  A first line long enough to keep\r\n\tA second line long enough  ",
         {"A first line long enough to keep", "A second line long enough"}},
        {"no-break space after a dot cuts",
         "This sentence ends right here.\u00A0And this one follows closely.",
         {"This sentence ends right here.", "And this one follows closely."}},
        {"20 code points dropped, 21 kept",
         umlauts_20 + "\n" + umlauts_21 + "\n  " + umlauts_20 + "  ",
         {umlauts_21}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentences(c.text), c.expected) << c.name;
    }
}

// Matching is by substring: "department" holds "part", "focused" holds "used" and "emphasize"
// holds "size". A match on whole words would leave all these lists empty.
TEST(SentenceLists, WordsMatchInsideLongerWords) {
    const Json document = knowledge_from(
        {web_page("Contact the sales department for quotes.\nOur team stays focused on quality.\n"
                  "We emphasize clean welding seams.")},
        "P");
    const Json& entry = document["pages"][0];
    EXPECT_EQ(list_of(entry, "components"),
              std::vector<std::string>{"Contact the sales department for quotes."});
    EXPECT_EQ(list_of(entry, "applications"), std::vector<std::string>{"Our team stays focused on quality."});
    EXPECT_EQ(list_of(entry, "specifications"),
              std::vector<std::string>{"We emphasize clean welding seams."});
    EXPECT_TRUE(list_of(entry, "features").empty());
}

TEST(SentenceLists, KeepTheFirstThirtyMatches) {
    std::string text;
    std::vector<std::string> first_thirty;
    for (int i = 1; i <= 45; ++i) {
        const std::string sentence = "Feature number " + std::to_string(i) + " of this product line.";
        // Even sentences end with a line feed and odd ones with a space, so both kinds of cut
        // occur in the text. The space after sentence 45 leaves an empty last piece, which is
        // dropped.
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

// The first sentence holds both "ideal" and "industry" from the applications list but may be
// listed there only once. The repeated benefit lines are not merged: the first sentence plus 29 of
// the 35 copies fill the features list to 30.
TEST(SentenceLists, ListsAreIndependent) {
    // The first sentence is in all four lists; a full features list does not stop the others.
    std::string text = "This SYSTEM offers the ideal VOLTAGE for industry.\n";
    for (int i = 0; i < 35; ++i) {
        text += "Another benefit worth reading about.\n";
    }
    // This sentence comes after the features list is full, so it reaches the components only if
    // the scan goes on to the end of the text.
    text += "The housing material is aluminium.\n";
    const Json document = knowledge_from({web_page(text)}, "P");
    const Json& entry = document["pages"][0];
    const std::string all = "This SYSTEM offers the ideal VOLTAGE for industry.";
    EXPECT_EQ(list_of(entry, "features").size(), 30u);
    EXPECT_EQ(list_of(entry, "features").front(), all);
    EXPECT_EQ(list_of(entry, "specifications"), std::vector<std::string>{all});
    EXPECT_EQ(list_of(entry, "applications"), std::vector<std::string>{all});
    EXPECT_EQ(list_of(entry, "components"),
              (std::vector<std::string>{all, "The housing material is aluminium."}));
}

TEST(SentenceLists, MatchTheUnicodeLowerCase) {
    // "İ" lower-cases to "i" and a combining dot, which breaks the word; "Ä" lower-cases but is no letter of
    // any word; a long non-ASCII sentence still finds its ASCII words.
    const Json document = knowledge_from(
        {web_page("İNDUSTRY grade fittings, nothing else.\nÄltere TECHNICAL Daten für Geräte.")}, "P");
    const Json& entry = document["pages"][0];
    EXPECT_TRUE(list_of(entry, "applications").empty());
    EXPECT_EQ(list_of(entry, "specifications"),
              std::vector<std::string>{"Ältere TECHNICAL Daten für Geräte."});

    // The Kelvin sign lower-cases to one byte instead of three, "İ" to three instead of two; the words
    // after them still belong to their own sentences.
    const Json shifted = knowledge_from(
        {web_page("Temperature measured in \u212A\npart of the housing here.\nAnother line ending in İ\n"
                  "Ideal for every workshop.")},
        "P");
    EXPECT_EQ(list_of(shifted["pages"][0], "components"),
              std::vector<std::string>{"part of the housing here."});
    EXPECT_EQ(list_of(shifted["pages"][0], "applications"),
              std::vector<std::string>{"Ideal for every workshop."});
}

// "Features" contains a list word but is too short to be a sentence, so the lists stay empty.
// Keywords are taken from the whole text and not from the kept sentences, so the same short lines
// still supply them.
TEST(SentenceLists, PageWithoutLongSentencesStillCountsItsWords) {
    const Json document = knowledge_from({web_page("Home\nAbout widgets\nFeatures\nContact")}, "P");
    const Json& entry = document["pages"][0];
    for (const char* name : {"features", "specifications", "applications", "components"}) {
        EXPECT_TRUE(list_of(entry, name).empty()) << name;
    }
    EXPECT_EQ(document["keywords"].get<std::vector<std::string>>(),
              (std::vector<std::string>{"home", "about", "widgets", "features", "contact"}));
}

// A token starts at a letter from a to z, runs on through letters, digits and hyphens, and needs
// at least three characters. So "3d-printer" gives "d-printer", "4x4" gives only "x4" and is
// dropped, "multi-" keeps its hyphen and "--flag" loses both. The stop word case contains the
// complete stop list.
TEST(Keywords, TokensAndRanking) {
    struct Case {
        const char* name;
        std::vector<std::string> pages;
        std::vector<std::string> expected;
    };
    // The last two texts are exactly 60 + 4 = 64 and 100 + 5 + 19 + 4 = 128 bytes long. Their last
    // word ends on the final byte, so it must be counted although no separator follows it.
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
        {"ties by first occurrence across pages",
         {"zeta alpha", "alpha zeta beta beta"},
         {"zeta", "alpha", "beta"}},
        {"last word of a 64-byte text", {std::string(60, ' ') + "last"}, {"last"}},
        {"last word of a 128-byte text",
         {std::string(100, '.') + "word " + std::string(19, ' ') + "last"},
         {"word", "last"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keywords_of(c.pages), c.expected) << c.name;
    }
}

// The rules written out plainly, one code point at a time, to hold the fast implementation against.
namespace reference {

// Works on code points but cuts by bytes: starts[k] is the byte offset of points[k]. The loop has
// no step of its own and relies on unicode::next to move pos forward, also on malformed bytes.
std::vector<std::string> sentences(const std::string& text) {
    std::vector<std::size_t> starts;
    std::vector<char32_t> points;
    for (std::size_t pos = 0; pos < text.size();) {
        starts.push_back(pos);
        points.push_back(unicode::next(text, pos));
    }
    // The extra entry for the end of the text keeps starts[j] valid when a run of separators
    // reaches the end and j equals points.size().
    starts.push_back(text.size());
    const auto is_terminal = [](char32_t c) { return c == '.' || c == '!' || c == '?'; };
    std::vector<std::string> pieces;
    std::size_t piece_start = 0;
    std::size_t i = 0;
    while (i < points.size()) {
        // The test for i > 0 guards the look back at the previous code point. A terminal counts
        // only with white space behind it, so "3.5" stays whole.
        const bool after_terminal = i > 0 && is_terminal(points[i - 1]) && unicode::is_white_space(points[i]);
        if (!after_terminal && points[i] != '\n') {
            ++i;
            continue;
        }
        std::size_t j = i;
        // After a terminal the whole run of white space is swallowed, line feeds included; at a
        // bare line feed only further line feeds are, and other blanks are left to the trim. The
        // code point at i meets the condition in both cases, so j ends beyond i and the outer loop
        // always advances.
        while (j < points.size() &&
               (after_terminal ? unicode::is_white_space(points[j]) : points[j] == '\n')) {
            ++j;
        }
        pieces.emplace_back(text.substr(piece_start, starts[i] - piece_start));
        piece_start = starts[j];
        i = j;
    }
    // What follows the last cut is a piece too, even without a terminal. If the text ends in
    // separators, piece_start equals the text size and substr gives an empty string, which the
    // length test drops.
    pieces.emplace_back(text.substr(piece_start));
    std::vector<std::string> kept;
    for (const std::string& piece : pieces) {
        const std::string_view trimmed = unicode::trim(piece);
        if (unicode::length(trimmed) > 20) {
            kept.emplace_back(trimmed);
        }
    }
    return kept;
}

// Builds the four lists straight from the rules, with the list words in lower case because they
// are searched in lower-cased sentences. The sentence is stored in its original spelling.
Json lists(const std::string& text) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> words = {
        {"features", {"feature", "benefit", "includes", "offers"}},
        {"specifications", {"specification", "voltage", "size", "weight", "capacity", "technical"}},
        {"applications", {"application", "used", "ideal", "industry", "suitable"}},
        {"components", {"component", "part", "material", "system", "assembly"}},
    };
    Json result = Json::object();
    for (const auto& [name, list_words] : words) {
        Json list = Json::array();
        // Inside this namespace the name means reference::sentences, so the lists do not depend on
        // the implementation under test. Lower-casing one sentence at a time also means that no
        // byte position has to be carried back to the original text.
        for (const std::string& sentence : sentences(text)) {
            const std::string lowered = unicode::lower(sentence);
            for (const std::string& word : list_words) {
                if (lowered.find(word) != std::string::npos) {
                    if (list.size() < 30) {
                        list.push_back(sentence);
                    }
                    // Leaves the word loop after the first hit, so a sentence with several words
                    // of one list is added once.
                    break;
                }
            }
        }
        result[name] = list;
    }
    return result;
}

// Collects tokens in order of first occurrence across all texts and counts them in a separate map;
// the order vector later settles ties.
std::vector<std::string> keywords(const std::vector<std::string>& texts) {
    const std::vector<std::string> stop = {"and",  "are",  "for",  "our",  "the", "was",
                                           "from", "that", "this", "with", "your"};
    std::vector<std::string> order;
    std::map<std::string, int> counts;
    for (const std::string& text : texts) {
        const std::string lowered = unicode::lower(text);
        // Bytes of non-ASCII characters fall outside these ranges whether char is signed or not,
        // so they end a token.
        const auto is_run = [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        };
        std::size_t i = 0;
        while (i < lowered.size()) {
            if (lowered[i] >= 'a' && lowered[i] <= 'z') {
                std::size_t j = i;
                while (j < lowered.size() && is_run(lowered[j])) {
                    ++j;
                }
                // A run that is too short is left by stepping a single byte. That is harmless,
                // since the rest of a short run is shorter still and cannot become a token.
                if (j - i >= 3) {
                    const std::string token = lowered.substr(i, j - i);
                    // The stop word test comes first, so a stop word never gets a count. The old
                    // count being 0 marks the first sighting, the only time a token is added to
                    // order.
                    if (std::find(stop.begin(), stop.end(), token) == stop.end() && counts[token]++ == 0) {
                        order.push_back(token);
                    }
                    // Skips the whole run, for stop words too. Stepping one byte after "with"
                    // would find "ith" and count it as a keyword.
                    i = j;
                    continue;
                }
            }
            ++i;
        }
    }
    // The sort must be stable: tokens with equal counts keep the order in which they were first
    // seen.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return counts[a] > counts[b]; });
    // The cut follows the sort, so a frequent word that first appears late can still be among the
    // hundred.
    if (order.size() > 100) {
        order.resize(100);
    }
    return order;
}

}  // namespace reference

// Both implementations must agree on up to four pages of joined pieces. An ASSERT ends the test at
// the first difference and the sentence and list checks print the text that caused it.
TEST(KnowledgeDocument, AgreesWithThePlainRulesOnRandomText) {
    // The pieces are joined without separators, so words fuse and a "." may or may not be followed
    // by white space. "\xFF" and "\xE2\x82" are not valid UTF-8, so malformed input is compared as
    // well. The single space is listed several times and is drawn more often for it.
    const std::vector<std::string> pieces = {
        "Size",     "PART",    "department", "İNDUSTRY",    "\u212Aelvin", "ΣΟΦΟΣ",  "offers",
        "includes", "used",    "3d-printer", "42",          "-",           "--x",    "abc-",
        "café",     "ß",       "€",          "Technical",   "ab",          "the",    "and",
        "widget",   "systems", "capacity",   "application", " ",           " ",      " ",
        " ",        ". ",      "! ",         "?\n",         "\n",          "\n\n",   "\r\n",
        "\t",       "\u00A0",  ".",          "…",           ".\u2028",     "3.5",    "Dr. ",
        "a",        "I",       "x",          "\xFF",        "\xE2\x82",    "\u212A", "İ"};
    // A fixed seed with plain remainders gives the same texts with any standard library, which the
    // standard distributions do not promise. Adding a piece or a draw changes the texts that
    // follow.
    std::mt19937 random(11);
    for (int run = 0; run < 200; ++run) {
        std::vector<Page> pages;
        std::vector<std::string> texts;
        const int page_count = 1 + static_cast<int>(random() % 4);
        for (int p = 0; p < page_count; ++p) {
            std::string text;
            // Gives 0 to 399 pieces, so an empty page can occur too.
            const int count = static_cast<int>(random() % 400);
            for (int i = 0; i < count; ++i) {
                text += pieces[random() % pieces.size()];
            }
            pages.push_back(web_page(text));
            texts.push_back(text);
        }
        const Json document = knowledge_from(pages, "P");
        for (int p = 0; p < page_count; ++p) {
            // Outside the reference namespace the unqualified name is the tested function, so this
            // line compares the two implementations.
            ASSERT_EQ(sentences(texts[p]), reference::sentences(texts[p]))
                << ::testing::PrintToString(texts[p]);
            const Json expected = reference::lists(texts[p]);
            for (const auto& [name, list] : expected.items()) {
                ASSERT_EQ(document["pages"][p][name].get<std::vector<std::string>>(),
                          list.get<std::vector<std::string>>())
                    << name << " in " << ::testing::PrintToString(texts[p]);
            }
        }
        ASSERT_EQ(document["keywords"].get<std::vector<std::string>>(), reference::keywords(texts));
    }
}

TEST(Keywords, OnlyTwoNonAsciiCharactersLowerCaseIntoAscii) {
    // Keyword tokens and sentence lists keep every other non-ASCII character as it is instead of
    // lower-casing it, which is right only while these two are the only ones whose lower case holds ASCII.
    std::vector<char32_t> found;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters and have no valid UTF-8 form, so they are left out.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::string encoded;
        unicode::append(encoded, c);
        const std::string lower = unicode::lower(encoded);
        // Without the cast, a signed char would make bytes from 0x80 up negative, and they would
        // all count as ASCII.
        if (std::any_of(lower.begin(), lower.end(),
                        [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
            found.push_back(c);
        }
    }
    EXPECT_EQ(found, (std::vector<char32_t>{0x130, 0x212A}));
}

// "word149" occurs twice and ranks first although it is the last new word. The 99 places left go
// to word000 to word098 in order of occurrence, and word099 to word148 fall away.
TEST(Keywords, KeepsTheFirstHundred) {
    std::string text;
    std::vector<std::string> expected = {"word149"};
    for (int i = 0; i < 150; ++i) {
        // Seven characters such as "word000" and the closing null fill the array exactly; a longer
        // word would be cut off by snprintf.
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
