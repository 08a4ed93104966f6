#include "output/chunks.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "core/unicode.h"

namespace vornquist {

namespace {

// A slice of the page's text that goes into a chunk whole: a block, or a piece of a block too long for
// one chunk.
struct Piece {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length = 0;  // in code points
    int heading_level = 0;   // 1 to 6 for a heading, 0 otherwise
    std::size_t heading_end = 0;  // the end of a heading cut into pieces, on its first piece
    bool opens_block = true;
    bool of_long_block = false;
};

struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;  // before its line feed
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> lines;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back({begin, end});
        begin = end + 1;
    }
    return lines;
}

bool is_blank(std::string_view line) {
    return unicode::trim(line).empty();
}

// The level of an ATX heading line ("## Specifications"), or 0. Only a line at the margin counts: one
// inside a list or a quote is the item's or the quote's.
int heading_level(std::string_view line) {
    std::size_t marks = 0;
    while (marks < line.size() && line[marks] == '#') {
        ++marks;
    }
    if (marks == 0 || marks > 6 || (marks < line.size() && line[marks] != ' ' && line[marks] != '\t')) {
        return 0;
    }
    return static_cast<int>(marks);
}

// The fence that a line at the margin opens or closes: its character and length, or 0 length.
std::pair<char, std::size_t> fence_of(std::string_view line) {
    if (line.empty() || (line[0] != '`' && line[0] != '~')) {
        return {0, 0};
    }
    const std::size_t length = line.find_first_not_of(line[0]);
    const std::size_t count = length == std::string_view::npos ? line.size() : length;
    return {line[0], count >= 3 ? count : 0};
}

// What a heading line says: without its marks, its closing sequence and the marks of its code spans,
// its backslash escapes read.
std::string heading_text(std::string_view line) {
    std::string_view content = unicode::trim(line.substr(std::min(line.find_first_not_of('#'), line.size())));
    const std::size_t closing = content.find_last_not_of('#');
    if (closing == std::string_view::npos) {
        content = {};
    } else if (closing + 1 < content.size() && (content[closing] == ' ' || content[closing] == '\t')) {
        content = unicode::trim(content.substr(0, closing));
    }
    std::string text;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        if (c == '\\' && i + 1 < content.size() && std::ispunct(static_cast<unsigned char>(content[i + 1]))) {
            text += content[++i];
        } else if (c != '`') {  // a code span's marks
            text += c;
        }
    }
    return text;
}

// Splits the block [begin, end) of `text` into pieces of at most MAX_CHUNK_LENGTH characters: at sentence
// ends and line feeds first, then at white space, and a run without white space at the limit.
void split_long_block(std::string_view text, std::size_t begin, std::size_t end, std::vector<Piece>& pieces) {
    // Each run of white space between two parts, in order; `strong` tells a sentence end or a line feed
    // from any other run of white space.
    struct Gap {
        std::size_t begin;
        std::size_t end;
        bool strong;
    };
    std::vector<Gap> gaps;
    for (std::size_t pos = begin; pos < end;) {
        const std::size_t start = pos;
        const char32_t c = unicode::next(text, pos);
        if (!unicode::is_white_space(c)) {
            continue;
        }
        std::size_t gap_end = pos;
        bool line_feed = c == '\n';
        while (gap_end < end) {
            std::size_t next = gap_end;
            const char32_t d = unicode::next(text, next);
            if (!unicode::is_white_space(d)) {
                break;
            }
            line_feed = line_feed || d == '\n';
            gap_end = next;
        }
        const char before = start > begin ? text[start - 1] : '\0';
        gaps.push_back({start, gap_end, line_feed || before == '.' || before == '!' || before == '?'});
        pos = gap_end;
    }
    gaps.push_back({end, end, true});

    std::size_t part_begin = begin;
    bool first = true;
    const auto add = [&](std::size_t from, std::size_t to) {
        pieces.push_back({from, to, unicode::length(text.substr(from, to - from)), 0, 0, first, true});
        first = false;
    };
    // Sentences (the text between strong gaps), each cut further when longer than a chunk: at the last
    // gap within a chunk's length, found by its place, so that a page of one long paragraph is cut in
    // time that follows its length.
    for (const Gap& gap : gaps) {
        if (!gap.strong) {
            continue;
        }
        const std::size_t sentence_end = gap.begin;
        std::size_t from = part_begin;
        while (from < sentence_end) {
            const std::string_view rest = text.substr(from, sentence_end - from);
            const std::size_t limit = from + unicode::cut(rest, MAX_CHUNK_LENGTH).size();
            if (limit == sentence_end) {
                add(from, sentence_end);
                break;
            }
            const auto after = std::upper_bound(gaps.begin(), gaps.end(), limit,
                                                [](std::size_t at, const Gap& g) { return at < g.begin; });
            const bool white_space = after != gaps.begin() && std::prev(after)->begin > from;
            add(from, white_space ? std::prev(after)->begin : limit);
            from = white_space ? std::prev(after)->end : limit;
        }
        part_begin = gap.end;
    }
}

// The blocks of a text: runs of lines between empty lines, a heading line and a fenced block each one of
// their own. A text without empty lines is a whole page's lines, and every line is a block.
std::vector<Piece> blocks_of(std::string_view text) {
    const std::vector<Line> lines = lines_of(text);
    bool has_empty_line = false;
    bool content_seen = false;
    bool blank_pending = false;
    for (const Line& line : lines) {
        if (is_blank(text.substr(line.begin, line.end - line.begin))) {
            blank_pending = content_seen;
        } else {
            has_empty_line = has_empty_line || blank_pending;
            content_seen = true;
        }
    }

    std::vector<Piece> blocks;
    std::pair<char, std::size_t> open_fence{0, 0};
    bool continues = false;  // the line before belongs to the last block, which more lines may join
    for (const Line& line : lines) {
        const std::string_view content = text.substr(line.begin, line.end - line.begin);
        const bool blank = is_blank(content);
        if (!has_empty_line) {
            if (!blank) {
                blocks.push_back({line.begin, line.end});
            }
            continue;
        }
        if (open_fence.second > 0) {
            // A fenced block ends at its closing fence, empty lines and lines of marks inside it included.
            blocks.back().end = line.end;
            const auto fence = fence_of(content);
            if (fence.first == open_fence.first && fence.second >= open_fence.second &&
                is_blank(content.substr(fence.second))) {
                open_fence = {0, 0};
                continues = false;
            }
            continue;
        }
        if (blank) {
            continues = false;
            continue;
        }
        const int level = heading_level(content);
        const auto fence = fence_of(content);
        if (continues && level == 0 && fence.second == 0) {
            blocks.back().end = line.end;
        } else {
            blocks.push_back({line.begin, line.end, 0, level});
        }
        continues = level == 0;
        open_fence = fence;
    }
    return blocks;
}

// The blocks trimmed, each cut into pieces when it is longer than a chunk.
std::vector<Piece> pieces_of(std::string_view text, std::vector<Piece> blocks) {
    std::vector<Piece> pieces;
    for (Piece& block : blocks) {
        // Trailing white space of the last line belongs to no chunk.
        const std::string_view slice = unicode::trim(text.substr(block.begin, block.end - block.begin));
        block.begin = static_cast<std::size_t>(slice.data() - text.data());
        block.end = block.begin + slice.size();
        block.length = unicode::length(slice);
        if (block.length <= MAX_CHUNK_LENGTH) {
            pieces.push_back(block);
            continue;
        }
        const std::size_t first = pieces.size();
        split_long_block(text, block.begin, block.end, pieces);
        // A heading too long for a chunk opens one with its first piece, and names the section whole.
        pieces[first].heading_level = block.heading_level;
        pieces[first].heading_end = block.end;
    }
    return pieces;
}

}  // namespace

std::vector<Chunk> page_chunks(std::string_view text) {
    // The pieces go into chunks in order, as many as fit; a heading after content, or a long block's
    // first piece after content, starts the next chunk.
    const std::vector<Piece> pieces = pieces_of(text, blocks_of(text));
    std::vector<Chunk> chunks;
    std::vector<std::pair<int, std::string>> path;  // the open headings, by level
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length = 0;
    bool open = false;
    bool holds_content = false;
    const auto close = [&] {
        if (!open) {
            return;
        }
        Chunk chunk;
        for (const auto& [level, heading] : path) {
            chunk.section.push_back(heading);
        }
        chunk.text = text.substr(begin, end - begin);
        chunks.push_back(std::move(chunk));
        open = false;
        holds_content = false;
    };
    for (const Piece& piece : pieces) {
        const std::size_t joined =
            open ? length + unicode::length(text.substr(end, piece.begin - end)) + piece.length : piece.length;
        const bool starts_over = (piece.heading_level > 0 && holds_content) ||
                                 (piece.of_long_block && piece.opens_block && holds_content) ||
                                 joined > MAX_CHUNK_LENGTH;
        if (starts_over) {
            close();
        }
        if (piece.heading_level > 0) {
            while (!path.empty() && path.back().first >= piece.heading_level) {
                path.pop_back();
            }
            const std::size_t heading_end = std::max(piece.end, piece.heading_end);
            path.emplace_back(piece.heading_level, heading_text(text.substr(piece.begin, heading_end - piece.begin)));
        } else {
            holds_content = true;
        }
        if (open) {
            length = joined;
        } else {
            begin = piece.begin;
            length = piece.length;
            open = true;
        }
        end = piece.end;
    }
    close();
    return chunks;
}

}  // namespace vornquist
