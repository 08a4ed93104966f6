/*
 * Pins how page_chunks cuts a page's text into chunks of bounded length under their headings.
 * Small texts are compared with chunks written out by hand; long and random ones go through
 * expect_joins_back, which checks the rules a cut must keep. That check finds each chunk's place
 * by comparing addresses, because chunk texts are views, so the string must outlive the chunks and
 * be the very one that was cut.
 */
#include "output/chunks.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/unicode.h"

namespace vornquist {
namespace {

struct Expected {
    std::vector<std::string> section;
    std::string text;

    bool operator==(const Expected&) const = default;
};

std::vector<Expected> chunks_of(const std::string& text) {
    std::vector<Expected> found;
    for (const Chunk& chunk : page_chunks(text)) {
        found.push_back({chunk.section, std::string(chunk.text)});
    }
    return found;
}

// GoogleTest finds this by its name and the namespace of Expected, so both must stay as they are
// for failures to print readable chunks.
void PrintTo(const Expected& chunk, std::ostream* out) {
    *out << "{";
    for (const std::string& heading : chunk.section) {
        *out << "[" << heading << "]";
    }
    *out << " \"" << chunk.text << "\"}";
}

// What every cut must keep: the chunks are slices of the text in order, with only white space between
// them and around them, none longer than a chunk, and no heading after the start of a chunk's content.
void expect_joins_back(const std::string& text, const std::vector<Chunk>& chunks) {
    std::size_t at = 0;
    for (const Chunk& chunk : chunks) {
        // ASSERT rather than EXPECT: a chunk that starts before the previous one's end would make
        // `begin` smaller than `at`, and `begin - at` below would wrap around.
        ASSERT_GE(chunk.text.data(), text.data() + at);
        const std::size_t begin = static_cast<std::size_t>(chunk.text.data() - text.data());
        ASSERT_LE(begin + chunk.text.size(), text.size());
        EXPECT_TRUE(unicode::trim(std::string_view(text).substr(at, begin - at)).empty())
            << "text between chunks: " << text.substr(at, begin - at);
        EXPECT_FALSE(chunk.text.empty());
        EXPECT_LE(unicode::length(chunk.text), MAX_CHUNK_LENGTH);
        bool content_seen = false;
        for (std::size_t block = 0; block != std::string_view::npos;) {
            // A heading is one to six "#" and a space at the start of a block: "## Tools" at block
            // 0 gives marks 2. Code fences are not recognised here, so the texts passed in must
            // have no such line after an empty line inside a fence.
            const std::size_t marks = chunk.text.find_first_not_of('#', block);
            const bool heading = marks > block && marks - block <= 6 && marks < chunk.text.size() &&
                                 chunk.text[marks] == ' ';
            EXPECT_FALSE(heading && content_seen) << chunk.text;
            content_seen = content_seen || !heading;
            // Moves to the first character after the next empty line that is not white space. When
            // none is left, npos ends the loop.
            block = chunk.text.find("\n\n", block);
            block = block == std::string_view::npos ? block : chunk.text.find_first_not_of(" \t\n", block);
        }
        at = begin + chunk.text.size();
    }
    EXPECT_TRUE(unicode::trim(std::string_view(text).substr(at)).empty());
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST(Chunks, SectionsFollowTheHeadingsAndAChunkNeverCrossesOne) {
    const std::string text =
        "Before any heading.\n\n"
        "## Tools\n\n"
        "### Spades \\#1\n\n"
        "A spade digs.\n\n"
        "- Steel\n\n  - Ash handle\n\n"
        "#### Care\n\n"
        "Oil it.\n\n"
        "## C\\# and \\*stars\\* ##\n\n"
        "```sh\n# not a heading\n\n## nor this\n```\n\n"
        "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n"
        "## Empty at the end";
    // A section holds the headings with escapes and closing marks removed, while the text keeps
    // them as written. "#### Care" starts a new chunk although both would fit into one, and the
    // next "##" drops Tools and what lay below it.
    const std::vector<Expected> expected = {
        {{}, "Before any heading."},
        {{"Tools", "Spades #1"}, "## Tools\n\n### Spades \\#1\n\nA spade digs.\n\n- Steel\n\n  - Ash handle"},
        {{"Tools", "Spades #1", "Care"}, "#### Care\n\nOil it."},
        {{"C# and *stars*"},
         "## C\\# and \\*stars\\* ##\n\n```sh\n# not a heading\n\n## nor this\n```\n\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
        {{"Empty at the end"}, "## Empty at the end"},
    };
    EXPECT_EQ(chunks_of(text), expected);
}

TEST(Chunks, AChunkHoldsWholeBlocksUpToItsLength) {
    const std::string block = repeated("word ", 179) + "end.";  // 899 characters
    // The heading and its empty line take 9 characters, so two blocks make 9 + 899 + 2 + 899 =
    // 1809; the third would make 2710, above the limit of 2000.
    const std::string text = "## Long\n\n" + block + "\n\n" + block + "\n\n" + block;
    const std::vector<Chunk> chunks = page_chunks(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].text, "## Long\n\n" + block + "\n\n" + block);
    EXPECT_EQ(chunks[1].text, block);
    EXPECT_EQ(chunks[1].section, std::vector<std::string>{"Long"});
    expect_joins_back(text, chunks);
}

TEST(Chunks, LongBlocksAreCutAtSentencesThenWhiteSpaceThenTheLimit) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::size_t> lengths;  // of the chunks, in characters
    };
    const std::string sentence = repeated("a", 599) + ".";  // 600 characters
    // Three sentences and two spaces make 1802 characters, and a fourth would pass 2000. The long
    // sentence is cut at the space after 400 words, which belongs to neither chunk, hence 1999.
    // The lines lose their newline at the cut in the same way: 20 * 100 - 1. Lengths count
    // characters, not bytes, so no "é" is split.
    const std::vector<Case> cases = {
        {"sentences", sentence + " " + sentence + " " + sentence + " " + sentence + " " + sentence,
         {1802, 1201}},
        {"a sentence longer than a chunk", repeated("word ", 500) + "end", {1999, 503}},
        {"no white space at all", repeated("é", 4500), {2000, 2000, 500}},
        {"lines of the whole-page text", repeated(repeated("x", 99) + "\n", 30), {1999, 999}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Chunk> chunks = page_chunks(c.text);
        std::vector<std::size_t> lengths;
        for (const Chunk& chunk : chunks) {
            lengths.push_back(unicode::length(chunk.text));
        }
        EXPECT_EQ(lengths, c.lengths);
        expect_joins_back(c.text, chunks);
    }
}

TEST(Chunks, WhiteSpaceAloneGivesNoChunkAndWholePageTextHasNoHeadings) {
    EXPECT_TRUE(page_chunks("").empty());
    EXPECT_TRUE(page_chunks(" \n\n \t\n").empty());
    // Without empty lines the text is a whole page's lines: a line starting with "#" is the page's text.
    const std::vector<Expected> lines = {{{}, "# Install\nmake install"}};
    EXPECT_EQ(chunks_of("# Install\nmake install"), lines);
}

// Random texts of headings, paragraphs, long sentences, code and white space: the chunks always join back.
TEST(Chunks, RandomTextsJoinBack) {
    // A fixed seed gives the same texts on each run with the same standard library, so a failure
    // can be repeated.
    std::mt19937 random(7);
    const auto pick = [&random](std::size_t count) {
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
    };
    const std::vector<std::string> pieces = {
        "## Heading", "### Deeper", "Short line.", repeated("Sentence here. ", 60), repeated("long ", 450),
        repeated("ж", 2100), "```\n# code\n\n  more\n```", "- item\n\n  - nested", "\n", " ", "line\nline",
        "| a | b |\n| --- | --- |"};
    for (int round = 0; round < 300; ++round) {
        std::string text;
        const std::size_t count = pick(12);
        for (std::size_t i = 0; i < count; ++i) {
            text += pieces[pick(pieces.size())] + (pick(3) == 0 ? "\n" : "\n\n");
        }
        SCOPED_TRACE(text);
        expect_joins_back(text, page_chunks(text));
        // An ASSERT in the helper leaves only the helper, so the loop must ask for failures itself
        // to stop at the first bad text.
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
}  // namespace vornquist
