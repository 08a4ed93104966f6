#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vornquist {

// The most characters (code points) a chunk holds.
inline constexpr std::size_t MAX_CHUNK_LENGTH = 2000;

// One piece of a page's text for a retrieval index: a slice of the text, and the headings above it.
struct Chunk {
    std::vector<std::string> section;  // the headings from the page's top down to this chunk, as they read
    std::string_view text;             // a slice of the page's text
};

// Cuts a page's text into chunks of whole blocks, at most MAX_CHUNK_LENGTH characters each, in text
// order. A text of Markdown blocks (apart by empty lines) is cut between blocks, and a chunk never
// crosses a heading: headings only open a chunk. A text without empty lines (the whole-page text) has
// no headings and is cut between its lines. A block longer than a chunk is cut at sentence ends, a
// sentence longer than a chunk at white space, and a run of characters without white space at the
// limit. Between two chunks lies only white space, so the chunks joined by what lay between them are the
// text; a text of white space alone gives no chunk.
std::vector<Chunk> page_chunks(std::string_view text);

}  // namespace vornquist
