#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <gtest/gtest.h>

#include "extraction/block_text.h"
#include "extraction/main_content.h"

namespace vornquist {

namespace {

// Markdown read by cmark-gfm, GitHub's own parser, with its table extension: the text's blocks as the
// parser sees them, written in the plain form of block_text, so that they compare with the blocks that
// main content found.
class MarkdownReader {
public:
    explicit MarkdownReader(const std::string& markdown) {
        cmark_gfm_core_extensions_ensure_registered();
        const std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(
            cmark_parser_new(CMARK_OPT_DEFAULT), &cmark_parser_free);
        for (const char* name : {"table", "strikethrough"}) {
            cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
        }
        cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
        document_.reset(cmark_parser_finish(parser.get()));
        read_blocks(document_.get(), false);
    }

    // The blocks in the plain form: "- " in front of an item's first block, a row's cells joined by " | ".
    const std::vector<std::string>& blocks() const { return blocks_; }
    bool is_heading(std::size_t block) const {
        return std::find(heading_blocks_.begin(), heading_blocks_.end(), block) != heading_blocks_.end();
    }
    // Each heading as its level and text; each code block as its info and text; each list item's first
    // block as the depth of lists it is in and its text.
    const std::vector<std::pair<int, std::string>>& headings() const { return headings_; }
    const std::vector<std::pair<std::string, std::string>>& code_blocks() const { return code_blocks_; }
    const std::vector<std::pair<int, std::string>>& items() const { return items_; }
    const std::vector<std::vector<std::string>>& header_rows() const { return header_rows_; }
    // Whatever the parser read that main content never writes: links, images, HTML, rules.
    const std::vector<std::string>& strays() const { return strays_; }

private:
    struct NodeDeleter {
        void operator()(cmark_node* node) const { cmark_node_free(node); }
    };

    static std::string type_of(cmark_node* node) { return cmark_node_get_type_string(node); }

    void add_block(std::string text, bool first_in_item) {
        if (first_in_item) {
            items_.emplace_back(list_depth_, text);
            text = "- " + text;
        }
        blocks_.push_back(std::move(text));
    }

    // Reads the block children of `parent`; `first_in_item` while no block of the enclosing item was read.
    void read_blocks(cmark_node* parent, bool first_in_item) {
        for (cmark_node* node = cmark_node_first_child(parent); node != nullptr; node = cmark_node_next(node)) {
            const std::string type = type_of(node);
            if (type == "paragraph") {
                add_block(inline_text(node), first_in_item);
            } else if (type == "heading") {
                const std::string text = inline_text(node);
                headings_.emplace_back(cmark_node_get_heading_level(node), text);
                heading_blocks_.push_back(blocks_.size());
                add_block(text, first_in_item);
            } else if (type == "code_block") {
                std::string text = cmark_node_get_literal(node);
                if (!text.empty() && text.back() == '\n') {
                    text.pop_back();
                }
                code_blocks_.emplace_back(cmark_node_get_fence_info(node), text);
                // The plain form trims the lines of code; Markdown keeps their indentation.
                std::string trimmed;
                for (std::size_t begin = 0; begin <= text.size();) {
                    std::size_t end = text.find('\n', begin);
                    end = end == std::string::npos ? text.size() : end;
                    const std::size_t first = text.find_first_not_of(" \t", begin);
                    trimmed += (begin > 0 ? "\n" : "") + text.substr(std::min(first, end), end - std::min(first, end));
                    begin = end + 1;
                }
                add_block(trimmed, first_in_item);
            } else if (type == "block_quote") {
                read_blocks(node, first_in_item);
            } else if (type == "list") {
                ++list_depth_;
                for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
                    read_blocks(item, true);
                    first_in_item = false;
                }
                --list_depth_;
            } else if (type == "table") {
                bool header = true;
                for (cmark_node* row = cmark_node_first_child(node); row != nullptr; row = cmark_node_next(row)) {
                    std::vector<std::string> cells;
                    std::string joined;
                    for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr;
                         cell = cmark_node_next(cell)) {
                        cells.push_back(inline_text(cell));
                        if (!cells.back().empty()) {
                            joined += (joined.empty() ? "" : " | ") + cells.back();
                        }
                    }
                    if (header) {
                        header_rows_.push_back(cells);
                        header = false;
                    }
                    if (!joined.empty()) {
                        add_block(joined, first_in_item);
                        first_in_item = false;
                    }
                }
            } else {
                strays_.push_back(type);
            }
            first_in_item = false;
        }
    }

    std::string inline_text(cmark_node* parent) {
        std::string text;
        for (cmark_node* node = cmark_node_first_child(parent); node != nullptr; node = cmark_node_next(node)) {
            const std::string type = type_of(node);
            if (type == "text" || type == "code") {
                text += cmark_node_get_literal(node);
            } else if (type == "softbreak" || type == "linebreak") {
                text += '\n';
            } else if (type == "strong") {
                text += inline_text(node);
            } else {
                strays_.push_back(type);
                text += inline_text(node);
            }
        }
        return text;
    }

    std::unique_ptr<cmark_node, NodeDeleter> document_;
    int list_depth_ = 0;
    std::vector<std::string> blocks_;
    std::vector<std::pair<int, std::string>> headings_;
    std::vector<std::size_t> heading_blocks_;
    std::vector<std::pair<std::string, std::string>> code_blocks_;
    std::vector<std::pair<int, std::string>> items_;
    std::vector<std::vector<std::string>> header_rows_;
    std::vector<std::string> strays_;
};

// The blocks of a plain text: apart by empty lines.
std::vector<std::string> plain_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\n\n", begin);
        end = end == std::string::npos ? text.size() : end;
        blocks.push_back(text.substr(begin, end - begin));
        begin = end + 2;
    }
    return blocks;
}

std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>Page</title></head><body><main>" + body + "</main></body></html>";
}

// The Markdown of a page reads back, block by block, as the plain text of the same page.
void expect_reads_back(const std::string& markup, const MarkdownReader& reader) {
    const std::string plain = main_content_text(markup, TextForm::PLAIN);
    std::vector<std::string> expected = plain_blocks(plain);
    const std::vector<std::string>& read = reader.blocks();
    for (std::size_t i = 0; i < std::max(read.size(), expected.size()); ++i) {
        const std::string none = "(no block)";
        if (i < expected.size() && reader.is_heading(i)) {
            // A heading is one line in Markdown: its line breaks read as blanks.
            std::replace(expected[i].begin(), expected[i].end(), '\n', ' ');
        }
        ASSERT_EQ(i < read.size() ? read[i] : none, i < expected.size() ? expected[i] : none) << "block " << i;
    }
    EXPECT_TRUE(reader.strays().empty()) << "read as markup: " << reader.strays().front();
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
    const MarkdownReader reader(markdown);
    expect_reads_back(markup, reader);

    const std::vector<std::pair<int, std::string>> headings = {
        {2, "Garden tools"}, {4, "Spades and forks"}, {6, "Small print"}};
    EXPECT_EQ(reader.headings(), headings) << markdown;
    const std::vector<std::pair<int, std::string>> items = {
        {1, "Steel spade"}, {2, "Ash handle"}, {2, "Oak handle"}, {3, "Oiled"}, {3, "Raw"}, {1, "Fork"},
        {1, "Dig"},         {1, "Turn"},       {1, "Quoted item"}};
    EXPECT_EQ(reader.items(), items) << markdown;
    const std::vector<std::vector<std::string>> header_rows = {{"Tool", "Weight", ""}, {"No header", "here"}};
    EXPECT_EQ(reader.header_rows(), header_rows) << markdown;
    const std::vector<std::pair<std::string, std::string>> code = {
        {"python", "def dig(depth):\n    return depth * 2"}, {"", "with ``` inside"}};
    EXPECT_EQ(reader.code_blocks(), code) << markdown;
    EXPECT_NE(markdown.find("1. Dig\n\n2. Turn\n\n   Then rake."), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("**Tine**"), std::string::npos) << markdown;
    EXPECT_NE(markdown.find("> A good spade lasts."), std::string::npos) << markdown;
}

TEST(MarkdownText, TextThatLooksLikeMarkupReadsBackAsText) {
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
        for (const std::string& body : {"<p>" + text + "</p>", "<h2>" + text + "</h2>",
                                       "<ul><li>" + text + "</li></ul>", "<p>Line one<br>" + text + "</p>",
                                       "<table><tr><td>" + text + "</td><td>cell</td></tr></table>",
                                       "<dl><dt>" + text + "</dt></dl>"}) {
            const std::string markup = page(body);
            const std::string markdown = main_content_text(markup, TextForm::MARKDOWN);
            SCOPED_TRACE(markdown);
            expect_reads_back(markup, MarkdownReader(markdown));
        }
    }
}

// Random pages of nested lists, tables, quotes, headings, code and terms, with words that Markdown would
// read as markup: whatever the nesting, the Markdown reads back to the plain blocks.
class RandomPage {
public:
    explicit RandomPage(unsigned seed) : random_(seed) {}

    std::string markup() { return page(blocks(0)); }

private:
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
        switch (pick(deeper ? 10 : 5)) {
            case 0:
                return "<p>" + words() + "</p>";
            case 1:
                return "<h" + std::to_string(1 + pick(6)) + ">" + words() + "</h1>";
            case 2:
                return "<pre>" + words() + "\n    " + words() + "\n</pre>";
            case 3:
                return "<dl><dt>" + words() + "</dt><dd>" + words() + "</dd></dl>";
            case 4: {
                std::string table = "<table>";
                const std::size_t rows = 1 + pick(3);
                for (std::size_t r = 0; r < rows; ++r) {
                    table += "<tr>";
                    const std::size_t cells = 1 + pick(3);
                    for (std::size_t c = 0; c < cells; ++c) {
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
                    markup += "<li>" + (pick(2) == 0 ? words() : blocks(depth + 1)) + "</li>";
                }
                return markup + "</" + list + ">";
            }
            case 7:
                return "<blockquote>" + blocks(depth + 1) + "</blockquote>";
            default:
                return "<div>" + words() + blocks(depth + 1) + "</div>";
        }
    }

    std::mt19937 random_;
};

TEST(MarkdownText, RandomPagesReadBackAsTheirBlocks) {
    constexpr unsigned PAGES = 300;
    for (unsigned seed = 1; seed <= PAGES; ++seed) {
        const std::string markup = RandomPage(seed).markup();
        const std::string markdown = main_content_text(markup, TextForm::MARKDOWN);
        SCOPED_TRACE(markup + "\n\n" + markdown);
        expect_reads_back(markup, MarkdownReader(markdown));
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace

}  // namespace vornquist
