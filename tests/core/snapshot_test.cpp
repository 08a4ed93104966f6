#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/knowledge.h"

namespace vornquist {
namespace {

// Pieces of random page text, weighted towards what needs care: list words inside longer words,
// stop words, tokens with digits and hyphens, the two characters whose lower case holds ASCII letters,
// other Unicode, control characters, quotes and backslashes, sentence ends and line feeds, and bytes
// that are not UTF-8.
const std::vector<std::string> PIECES = {
    "Size", "PART",   "department", "İNDUSTRY", "\u212Aelvin", "ΣΟΦΟΣ",   "offers", "includes", "3d-printer",
    "42",   "-",      "abc-",       "café",     "ß",           "€",       "😀",      "…",        "the",
    "and",  "ab",     " ",          " ",        " ",           " ",       ". ",     "! ",       "?\n",
    "\n",   "\n\n",   "\r\n",       "\t",       "\x01",        "\x1f",    "\x7f",   "\"",       "\\",
    "/",    "\u00A0", "Dr. ",       "3.5",      "\xFF",        "\xE2\x82"};

class RandomRun {
public:
    explicit RandomRun(unsigned seed) : random_(seed) {
        // A small vocabulary makes equal counts common, and a vocabulary of more than a hundred words
        // makes the cut at the hundredth keyword fall between equal counts.
        const std::size_t size = 3 + random_() % 240;
        for (std::size_t i = 0; i < size; ++i) {
            std::string word;
            for (std::size_t letters = 3 + random_() % 6; letters > 0; --letters) {
                word += static_cast<char>('a' + random_() % 6);
            }
            vocabulary_.push_back(word);
        }
    }

    std::string text(std::size_t pieces) {
        std::string text;
        for (std::size_t i = 0; i < pieces; ++i) {
            if (random_() % 3 == 0) {
                text += PIECES[random_() % PIECES.size()];
            } else {
                text += vocabulary_[random_() % vocabulary_.size()];
                text += random_() % 8 == 0 ? ". " : " ";
            }
        }
        return text;
    }

    Page page() {
        Page page{"https://example.com/" + text(1),
                  text(random_() % 4),
                  text(random_() % 600),
                  {},
                  random_() % 5 == 0 ? "Direct Download" : "requests_normal"};
        for (std::size_t i = random_() % 3; i > 0; --i) {
            page.images.push_back({"https://example.com/" + text(1) + ".jpg", text(random_() % 3), page.url});
        }
        return page;
    }

    std::size_t below(std::size_t limit) { return random_() % limit; }

private:
    std::mt19937 random_;
    std::vector<std::string> vocabulary_;
};

TEST(KnowledgeSnapshot, EverySnapshotIsThePrettyDocumentOfItsPages) {
    for (unsigned run = 0; run < 300; ++run) {
        RandomRun random(run);
        const std::string project = random.text(random.below(3));
        KnowledgeSnapshot snapshot(project);
        std::vector<Page> pages;
        const std::size_t page_count = 1 + random.below(12);
        while (pages.size() < page_count) {
            pages.push_back(random.page());
            ASSERT_EQ(snapshot.pretty_json_of(pages), pretty_json(knowledge_from(pages, project)))
                << "run " << run << ", page " << pages.size();
        }
    }
}

TEST(KnowledgeSnapshot, KeepsTheTiesOfTheHundredthKeywordAcrossManyPages) {
    // Two hundred words that each page uses once, a few of them twice: after every page most counts are
    // equal, and which of them make the hundred turns on first occurrence alone.
    std::vector<std::string> words;
    for (int i = 0; i < 200; ++i) {
        words.push_back("w" + std::string(1, static_cast<char>('a' + i / 26 % 26)) +
                        std::string(1, static_cast<char>('a' + i % 26)));
    }
    std::mt19937 random(5);
    KnowledgeSnapshot snapshot("Ties");
    std::vector<Page> pages;
    for (int p = 0; p < 40; ++p) {
        std::vector<std::string> order = words;
        std::shuffle(order.begin(), order.end(), random);
        std::string text;
        for (std::size_t i = 0; i < order.size(); ++i) {
            text += order[i] + (i % 10 == 0 ? " " + order[i] + ". " : " ");
        }
        pages.push_back(Page{"https://example.com/" + std::to_string(p), "T", text, {}, "requests_normal"});
        const std::string expected = pretty_json(knowledge_from(pages, "Ties"));
        ASSERT_EQ(snapshot.pretty_json_of(pages), expected) << "page " << pages.size();
    }
}

TEST(KnowledgeSnapshot, StartsOverWhenGivenFewerPages) {
    RandomRun random(99);
    std::vector<Page> pages = {random.page(), random.page(), random.page()};
    KnowledgeSnapshot snapshot("P");
    snapshot.pretty_json_of(pages);
    pages = {random.page()};
    EXPECT_EQ(snapshot.pretty_json_of(pages), pretty_json(knowledge_from(pages, "P")));
    EXPECT_EQ(snapshot.pretty_json_of({}), pretty_json(knowledge_from({}, "P")));
}

TEST(KnowledgeSnapshot, ReadsEachPageOnlyOnce) {
    // The pages of earlier calls are taken as they were: only the pages after them are read.
    RandomRun random(7);
    std::vector<Page> pages = {random.page()};
    KnowledgeSnapshot snapshot("P");
    snapshot.pretty_json_of(pages);
    const std::vector<Page> original = pages;
    pages[0].text = "Changed after its snapshot, and never read again.";
    pages.push_back(random.page());
    std::vector<Page> expected = original;
    expected.push_back(pages[1]);
    EXPECT_EQ(snapshot.pretty_json_of(pages), pretty_json(knowledge_from(expected, "P")));
}

}  // namespace
}  // namespace vornquist
