#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

struct cmark_node;

namespace vornquist::testing {

// Markdown read by cmark-gfm, GitHub's own parser, with its table extension: the text's blocks as the
// parser sees them, written in the plain form of block_text, so that they compare with the blocks that
// main content found.
class MarkdownReader {
public:
    explicit MarkdownReader(const std::string& markdown);

    // The blocks in the plain form: "- " in front of an item's first block, a row's cells joined by " | ".
    const std::vector<std::string>& blocks() const { return blocks_; }
    bool is_heading(std::size_t block) const;
    // Each heading as its level and text; each code block as its info and text; each list item's first
    // block as the depth of lists it is in and its text; each table's first row.
    const std::vector<std::pair<int, std::string>>& headings() const { return headings_; }
    const std::vector<std::pair<std::string, std::string>>& code_blocks() const { return code_blocks_; }
    const std::vector<std::pair<int, std::string>>& items() const { return items_; }
    const std::vector<std::vector<std::string>>& header_rows() const { return header_rows_; }
    // Whatever the parser read that main content never writes: links, images, HTML, rules.
    const std::vector<std::string>& strays() const { return strays_; }

private:
    void add_block(std::string text, bool first_in_item);
    void read_blocks(cmark_node* parent, bool first_in_item);
    std::string inline_text(cmark_node* parent);

    int list_depth_ = 0;
    std::vector<std::string> blocks_;
    std::vector<std::size_t> heading_blocks_;
    std::vector<std::pair<int, std::string>> headings_;
    std::vector<std::pair<std::string, std::string>> code_blocks_;
    std::vector<std::pair<int, std::string>> items_;
    std::vector<std::vector<std::string>> header_rows_;
    std::vector<std::string> strays_;
};

// The blocks of a plain text: apart by empty lines.
std::vector<std::string> plain_blocks(const std::string& text);

// Whether the Markdown that `reader` read holds the blocks of `plain`, the plain form of the same text
// (a heading's line breaks read as blanks, since a heading is one line), and nothing read as markup.
::testing::AssertionResult reads_back_as(const MarkdownReader& reader, const std::string& plain);

}  // namespace vornquist::testing
