#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/content_tree.h"

namespace vornquist {

// How block_text writes its blocks.
enum class TextForm : bool {
    PLAIN,     // list items with "- " in front, table rows as cells joined by " | "
    MARKDOWN,  // CommonMark with GitHub's tables: see block_text
};

// Writes the text of one subtree of a content tree as blocks: headings, paragraphs, list items, table rows,
// quotes, preformatted text and the text directly inside generic containers. Blocks are separated by one
// blank line. Inline elements never break a line; white space collapses to single blanks except in
// preformatted text, whose line breaks stay, and br breaks a line within its block, unless the word after it
// is in lower case: then the break only wrapped a sentence and reads as a blank. No line starts or ends with
// white space, and no line is empty but the separating ones. Nodes below `top` whose `dropped` entry is not
// NONE are left out with their subtrees (`top` itself is written whatever its entry says). With
// `drop_repeats`, a block equal to an earlier one is left out: templates write the same price, rating or
// notice twice, once for small screens and once for large ones; with `repeats` as well, each block left out
// so is added to it (in the plain form).
//
// In the plain form a list item has "- " in front and a table row is its cells joined by " | ". In the
// Markdown form the same blocks, with the same text, become CommonMark that reads back to them: headings
// with one "#" more than their level (an h1 is "##", down to "######"), so that a document's own title
// stays its only top heading; list items as "- " or "1. ", nested lists indented under their item;
// quotes with "> "; a table's rows as a GitHub table whose first row is its header; preformatted text in a
// fence longer than any run of backticks inside, with the language that the markup names; a
// definition's term in bold. Text that Markdown would read as markup is escaped. Links and images are
// text like any other.
std::string block_text(const ContentTree& tree, std::uint32_t top, const std::vector<DropReason>& dropped,
                       bool drop_repeats, std::vector<std::string>* repeats = nullptr,
                       TextForm form = TextForm::PLAIN);

// `line` escaped so that Markdown reads it back as the same text: the characters of inline markup
// always, and at the start of a line (`at_line_start`) those that would open a block.
void append_markdown_escaped(std::string& out, std::string_view line, bool at_line_start);

}  // namespace vornquist
