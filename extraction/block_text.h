#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/content_tree.h"

namespace vornquist {

// Writes the text of one subtree of a content tree as blocks: headings, paragraphs, list items ("- " in
// front), table rows (cells joined by " | "), quotes, preformatted text and the text directly inside generic
// containers. Blocks are separated by one blank line. Inline elements never break a line; white space
// collapses to single blanks except in preformatted text, whose line breaks stay, and br breaks a line within
// its block, unless the word after it is in lower case: then the break only wrapped a sentence and reads as a
// blank. No line starts or ends with white space, and no line is empty but the separating ones. Nodes below
// `top` whose `dropped` entry is not NONE are left out with their subtrees (`top` itself is written whatever
// its entry says). With `drop_repeats`, a block equal to an earlier one is left out: templates write the same
// price, rating or notice twice, once for small screens and once for large ones; with `repeats` as well, each
// block left out so is added to it.
std::string block_text(const ContentTree& tree, std::uint32_t top, const std::vector<DropReason>& dropped,
                       bool drop_repeats, std::vector<std::string>* repeats = nullptr);

}  // namespace vornquist
