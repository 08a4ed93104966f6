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
// blank. No line starts or ends with white space, and no line is empty but the separating ones. Nodes whose
// `dropped` entry is set are left out with their subtrees. With `drop_repeats`, a block equal to an earlier
// one is left out: templates write the same price, rating or notice twice, once for small screens and once
// for large ones.
std::string block_text(const ContentTree& tree, std::uint32_t top, const std::vector<bool>& dropped,
                       bool drop_repeats);

}  // namespace vornquist
