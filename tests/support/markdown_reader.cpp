/*
 * Parses Markdown with cmark-gfm and flattens the tree into plain text blocks, noting headings,
 * list items, code blocks and table header rows on the way. The constructor does all the reading:
 * read_blocks recurses through the containers, inline_text gathers the text of a block, and
 * add_block appends it, so block indexes follow document order. Node types that the walk does not
 * expect are noted in strays_. reads_back_as then compares the blocks with a plain text split at
 * blank lines.
 */
#include "tests/support/markdown_reader.h"

#include <algorithm>
#include <memory>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace vornquist::testing {

namespace {

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

// Types are compared by name because extension nodes such as tables get their type number only
// when the extension is registered.
std::string type_of(cmark_node* node) {
    return cmark_node_get_type_string(node);
}

// The lines of code without the indentation that the plain form trims.
std::string without_indentation(const std::string& code) {
    std::string trimmed;
    // The bound is inclusive so that an empty line after a final newline is kept: "a\n" comes back
    // as "a\n".
    for (std::size_t begin = 0; begin <= code.size();) {
        std::size_t end = code.find('\n', begin);
        end = end == std::string::npos ? code.size() : end;
        // The search stops at the newline of a blank line, but on a blank last line it finds
        // nothing, and the cap at `end` then keeps substr in range. "  a\n\tb" becomes "a\nb".
        const std::size_t first = std::min(code.find_first_not_of(" \t", begin), end);
        trimmed += (begin > 0 ? "\n" : "") + code.substr(first, end - first);
        begin = end + 1;
    }
    return trimmed;
}

}  // namespace

MarkdownReader::MarkdownReader(const std::string& markdown) {
    // Registration has to come before the lookup by name below, which would otherwise find no
    // extension.
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)> parser(cmark_parser_new(CMARK_OPT_DEFAULT),
                                                                             &cmark_parser_free);
    // Extensions must be attached before any text is fed. Strikethrough has no branch in
    // inline_text, so text that parses as struck out ends up among the strays.
    for (const char* name : {"table", "strikethrough"}) {
        cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    const std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    read_blocks(document.get(), false);
}

bool MarkdownReader::is_heading(std::size_t block) const {
    return std::find(heading_blocks_.begin(), heading_blocks_.end(), block) != heading_blocks_.end();
}

void MarkdownReader::add_block(std::string text, bool first_in_item) {
    if (first_in_item) {
        // The item is stored without the dash that its block gets. An item "a" holding a nested
        // item "b" gives the items (1, "a") and (2, "b") and the blocks "- a" and "- b".
        items_.emplace_back(list_depth_, text);
        text = "- " + text;
    }
    blocks_.push_back(std::move(text));
}

// Reads the block children of `parent`; `first_in_item` while no block of the enclosing item was read.
void MarkdownReader::read_blocks(cmark_node* parent, bool first_in_item) {
    for (cmark_node* node = cmark_node_first_child(parent); node != nullptr; node = cmark_node_next(node)) {
        const std::string type = type_of(node);
        if (type == "paragraph") {
            add_block(inline_text(node), first_in_item);
        } else if (type == "heading") {
            const std::string text = inline_text(node);
            headings_.emplace_back(cmark_node_get_heading_level(node), text);
            // Taken before add_block pushes, so the current size is the index that this heading is
            // about to get.
            heading_blocks_.push_back(blocks_.size());
            add_block(text, first_in_item);
        } else if (type == "code_block") {
            std::string text = cmark_node_get_literal(node);
            // cmark ends the literal with a newline of its own; just one is dropped, so blank
            // lines at the end of the code remain.
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            code_blocks_.emplace_back(cmark_node_get_fence_info(node), text);
            add_block(without_indentation(text), first_in_item);
        } else if (type == "block_quote") {
            // A quote makes no block itself, so its first inner block takes the dash when the
            // quote opens an item.
            read_blocks(node, first_in_item);
        } else if (type == "list") {
            ++list_depth_;
            for (cmark_node* item = cmark_node_first_child(node); item != nullptr; item = cmark_node_next(item)) {
                // Every item starts afresh. For "- - a" the outer item has no block before the
                // inner list, so only (2, "a") is recorded and the block gets one dash.
                read_blocks(item, true);
                first_in_item = false;
            }
            --list_depth_;
        } else if (type == "table") {
            bool header = true;
            for (cmark_node* row = cmark_node_first_child(node); row != nullptr; row = cmark_node_next(row)) {
                std::vector<std::string> cells;
                std::string joined;
                for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr; cell = cmark_node_next(cell)) {
                    cells.push_back(inline_text(cell));
                    // Empty cells stay in `cells` but not in the joined text: "a", "" and "b" give
                    // "a | b", and a header row still counts three cells.
                    if (!cells.back().empty()) {
                        joined += (joined.empty() ? "" : " | ") + cells.back();
                    }
                }
                if (header) {
                    header_rows_.push_back(cells);
                    header = false;
                }
                // A row of empty cells makes no block and leaves the dash for the next row that
                // has text.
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

std::string MarkdownReader::inline_text(cmark_node* parent) {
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
            // Emphasis or a link, for example, is noted as a stray, yet the text of its children
            // is still read, so the blocks stay comparable.
            strays_.push_back(type);
            text += inline_text(node);
        }
    }
    return text;
}

std::vector<std::string> plain_blocks(const std::string& text) {
    std::vector<std::string> blocks;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find("\n\n", begin);
        end = end == std::string::npos ? text.size() : end;
        blocks.push_back(text.substr(begin, end - begin));
        // Skips exactly two newlines, so "a\n\n\nb" gives "a" and "\nb", and a text ending in
        // "\n\n" gives no empty last block.
        begin = end + 2;
    }
    return blocks;
}

::testing::AssertionResult reads_back_as(const MarkdownReader& reader, const std::string& plain) {
    std::vector<std::string> expected = plain_blocks(plain);
    const std::vector<std::string>& read = reader.blocks();
    // Runs to the longer of the two lists, so a missing or surplus block shows up as "(no block)".
    for (std::size_t i = 0; i < std::max(read.size(), expected.size()); ++i) {
        // A line break inside a heading of the plain text is expected to read back as a blank.
        if (i < expected.size() && reader.is_heading(i)) {
            std::replace(expected[i].begin(), expected[i].end(), '\n', ' ');
        }
        const std::string none = "(no block)";
        const std::string& found = i < read.size() ? read[i] : none;
        const std::string& wanted = i < expected.size() ? expected[i] : none;
        if (found != wanted) {
            return ::testing::AssertionFailure() << "block " << i << " reads \"" << found << "\" where the plain text has \""
                                                 << wanted << "\"";
        }
    }
    // Checked last, so a difference in the text is reported ahead of a stray.
    if (!reader.strays().empty()) {
        return ::testing::AssertionFailure() << "read as markup: " << reader.strays().front();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vornquist::testing
