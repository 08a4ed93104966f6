/*
 * Checks the Markdown form of the main text by reading it back with a small Markdown reader and
 * comparing the blocks with the plain form of the same page. The plain text thus serves as the
 * expected value, for fixed pages as well as for random ones. What it can't show, such as heading
 * levels, list depth and code languages, is compared with written-out values in the first test.
 */
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction/block_text.h"
#include "extraction/main_content.h"
#include "tests/support/markdown_reader.h"

namespace vornquist {

namespace {

// The body sits in a main element, so the tests are about the form of the text and depend less on
// which part of the page is chosen.
std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Page</title></head><body><main>" + body + "</main></body></html>";
}

// The Markdown of a page reads back, block by block, as the plain text of the same page.
void expect_reads_back(const std::string& markup, const testing::MarkdownReader& reader) {
    // The reader comes from the caller, since the first test goes on to question it about
    // headings, items and tables.
    EXPECT_TRUE(testing::reads_back_as(reader, main_content_text(markup, TextForm::PLAIN)));
}

TEST(MarkdownText, HeadingsListsTablesCodeQuotesAndTermsReadBackAsTheirBlocks) {
    const std::string markup = page(
        "<h1>Garden tools</h1><p>Tools for every bed.</p>"
        "<h3>Spades <small>and forks</small></h3>"
        "<ul><li>Steel spade<ul><li>Ash handle</li><li>Oak handle<ol><li>Oiled</li><li>Raw</li></ol></li></ul></li>"
        "<li>Fork</li></ul>"
        "<ol><li>Dig</li><li><p>Turn</p><p>Then rake.</p></li></ol>"
        "<table><thead><tr><th>Tool</th><th>Weight</th></tr></thead>"
        "<tbody><tr><td>Spade</td><td>2 kg</td></tr><tr><td>Fork</td><td>1.5 kg</td><td>spare</td></tr></tbody></table>"
        "<table><tr><td>No header</td><td>here</td></tr><tr><td>a|b</td><td>c<br>d</td></tr></table>"
        "<pre><code class=\"language-python\">def dig(depth):\n    return depth * 2\n</code></pre>"
        "<pre>with ``` inside</pre>"
        "<blockquote><p>A good spade lasts.</p><ul><li>Quoted item</li></ul></blockquote>"
        "<dl><dt>Tine</dt><dd>A prong of a fork.</dd></dl>"
        "<h6>Small print</h6>");
    const std::string markdown = main_content_text(markup, TextForm::MARKDOWN);
    const testing::MarkdownReader reader(markdown);
    expect_reads_back(markup, reader);

    // Headings move one level down and stop at six: h1 becomes 2, h3 becomes 4 and h6 stays 6.
    const std::vector<std::pair<int, std::string>> headings = {
        {2, "Garden tools"}, {4, "Spades and forks"}, {6, "Small print"}};
    EXPECT_EQ(reader.headings(), headings) << markdown;
    // The number is the depth of the list. "Oiled" lies in a third list and gets 3, while a list
    // inside a quote starts again at 1. "Then rake." is missing because it is a second paragraph
    // of "Turn", not an item.
    const std::vector<std::pair<int, std::string>> items = {
        {1, "Steel spade"}, {2, "Ash handle"}, {2, "Oak handle"}, {3, "Oiled"}, {3, "Raw"}, {1, "Fork"},
        {1, "Dig"},         {1, "Turn"},       {1, "Quoted item"}};
    EXPECT_EQ(reader.items(), items) << markdown;
    // The first row serves as header even without th cells, as in the second table. The widest row
    // of the first table has three cells, so its header is filled up with an empty one.
    const std::vector<std::vector<std::string>> header_rows = {{"Tool", "Weight", ""}, {"No header", "here"}};
    EXPECT_EQ(reader.header_rows(), header_rows) << markdown;
    // The language comes from the class of the code element and is empty without one. The second
    // block holds three backticks, which must not end its fence early.
    const std::vector<std::pair<std::string, std::string>> code = {
        {"python", "def dig(depth):\n    return depth * 2"}, {"", "with ``` inside"}};
    EXPECT_EQ(reader.code_blocks(), code) << markdown;
    // The three spaces match the width of "2. "; with less indentation the paragraph would fall
    // out of the item.
    EXPECT_NE(markdown.find("1. Dig\n\n2. Turn\n\n   Then rake."), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("**Tine**"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("> A good spade lasts."), std::string::npos) << markdown;
}

TEST(MarkdownText, TextThatLooksLikeMarkupReadsBackAsText) {
    // The entries go into the HTML unescaped, so some change on the way: "&amp; &#35;" becomes "&
    // #". That is why the result is compared with the plain form and not with the entry itself.
    const std::vector<std::string> texts = {
        "# not a heading",    "## nor this ##",    "> not a quote",     "- not an item",
        "+ nor this",         "* nor this",        "1. not a list",     "2) nor this",
        "*not emphasis*",     "_nor this_",        "**nor this**",      "snake_case and __init__",
        "a \\ backslash\\",   "[a link](/there)",  "![an image](x.png)", "<b>not HTML</b>",
        "&amp; &#35; AT&T",   "a | b | c",         "```not a fence",    "~~not struck~~",
        "---",                "===",               "***",               "`not code`",
        "<https://example.com>", "#hashtag",       "[ref]: /url",       "C# and F#",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // What counts as markup depends on the place. "---" or "===" right below a line of text
        // would turn that line into a heading, "|" matters in a table cell, and "#" at the start
        // of a block.
        for (const std::string& body : {"<p>" + text + "</p>", "<h2>" + text + "</h2>",
                                       "<ul><li>" + text + "</li></ul>", "<p>Line one<br>" + text + "</p>",
                                       "<table><tr><td>" + text + "</td><td>cell</td></tr></table>",
                                       "<dl><dt>" + text + "</dt></dl>"}) {
            const std::string markup = page(body);
            const std::string markdown = main_content_text(markup, TextForm::MARKDOWN);
            SCOPED_TRACE(markdown);
            expect_reads_back(markup, testing::MarkdownReader(markdown));
        }
    }
}

// Random pages of nested lists, tables, quotes, headings, code and terms, with words that Markdown would
// read as markup: whatever the nesting, the Markdown reads back to the plain blocks.
class RandomPage {
public:
    // The seed fixes the page, so a failure can be repeated, but only with the same compiler and
    // standard library: uniform_int_distribution may map the generator's numbers differently
    // elsewhere.
    explicit RandomPage(unsigned seed) : random_(seed) {}

    std::string markup() { return page(blocks(0)); }

private:
    // Gives 0 to count - 1, as both bounds are inclusive. The count must be at least 1, because 0
    // - 1 would wrap around to the largest size_t.
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    std::string words() {
        static const std::vector<std::string> vocabulary = {
            "spade", "Fork", "rake", "#", "##", "-", "+", "*", "_", "1.", "2)", "&gt;", "&lt;b&gt;", "|", "`", "```",
            "~~", "[a]", "(b)", "\\", "&amp;amp;", "snake_case", "**", "===", "---", "!", "C#", "<b>bold</b>",
            "<a href=\"/x\">link</a>", "<br>", "<code>x = 1</code>", "é", "日本"};
        std::string text;
        const std::size_t count = 1 + pick(6);
        for (std::size_t i = 0; i < count; ++i) {
            text += (i > 0 ? " " : "") + vocabulary[pick(vocabulary.size())];
        }
        return text;
    }

    // One to four blocks, never none, so a quote or a nested item always has something in it.
    std::string blocks(int depth) {
        std::string markup;
        const std::size_t count = 1 + pick(4);
        for (std::size_t i = 0; i < count; ++i) {
            markup += block(depth);
        }
        return markup;
    }

    std::string block(int depth) {
        const bool deeper = depth < 3;
        // At depths 0 to 2 there are ten choices; at depth 3 only the first five, which hold no
        // further blocks. This is what ends the recursion.
        switch (pick(deeper ? 10 : 5)) {
            case 0:
                return "<p>" + words() + "</p>";
            case 1:
                return "<h" + std::to_string(1 + pick(6)) + ">" + words() + "</h1>";
            case 2:
                // The second line is indented by four spaces to check that code keeps its
                // indentation, and the words may contain a fence of backticks.
                return "<pre>" + words() + "\n    " + words() + "\n</pre>";
            case 3:
                return "<dl><dt>" + words() + "</dt><dd>" + words() + "</dd></dl>";
            case 4: {
                std::string table = "<table>";
                const std::size_t rows = 1 + pick(3);
                for (std::size_t r = 0; r < rows; ++r) {
                    table += "<tr>";
                    // Drawn anew for each row, so rows of one table can differ in length and need
                    // filling up.
                    const std::size_t cells = 1 + pick(3);
                    for (std::size_t c = 0; c < cells; ++c) {
                        // Only the first row can have th cells, and each cell decides for itself,
                        // so mixed rows occur. Cells are left open, as HTML allows; the next cell
                        // or row ends them.
                        table += (r == 0 && pick(2) == 0 ? "<th>" : "<td>") + words();
                    }
                }
                return table + "</table>";
            }
            case 5:
            case 6: {
                const std::string list = pick(2) == 0 ? "ul" : "ol";
                std::string markup = "<" + list + ">";
                const std::size_t items = 1 + pick(3);
                for (std::size_t i = 0; i < items; ++i) {
                    // An item holds either bare words or whole blocks, which covers both short
                    // items and items with nested lists or tables.
                    markup += "<li>" + (pick(2) == 0 ? words() : blocks(depth + 1)) + "</li>";
                }
                return markup + "</" + list + ">";
            }
            case 7:
                return "<blockquote>" + blocks(depth + 1) + "</blockquote>";
            default:
                // Bare words directly before a block have no paragraph of their own and must still
                // be kept apart from it.
                return "<div>" + words() + blocks(depth + 1) + "</div>";
        }
    }

    // Each draw moves the generator on, so adding or removing one changes the rest of the page for
    // a given seed.
    std::mt19937 random_;
};

TEST(MarkdownText, RandomPagesReadBackAsTheirBlocks) {
    constexpr unsigned PAGES = 300;
    for (unsigned seed = 1; seed <= PAGES; ++seed) {
        const std::string markup = RandomPage(seed).markup();
        const std::string markdown = main_content_text(markup, TextForm::MARKDOWN);
        SCOPED_TRACE(markup + "\n\n" + markdown);
        expect_reads_back(markup, testing::MarkdownReader(markdown));
        // Stops after the first page that fails, since the trace prints its full markup and
        // Markdown.
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace

}  // namespace vornquist
