// A page's text cut into chunks (page_chunks), and the chunks export of it: whatever the text, the
// chunks are slices of it in order with only white space around them, none longer than a chunk and
// none with a heading after its first block that is not one; the export's lines read back as JSON
// with those texts. The input is made valid UTF-8, as every page text is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/unicode.h"
#include "fuzz/fuzz_property.h"
#include "output/chunks.h"
#include "output/exports.h"

namespace {

using vornquist::fuzz::require;
namespace unicode = vornquist::unicode;

struct Line {
    std::size_t begin;
    bool heading;  // outside fenced code
    bool empty;
};

bool is_heading_line(std::string_view block) {
    std::size_t marks = 0;
    while (marks < block.size() && block[marks] == '#') {
        ++marks;
    }
    return marks > 0 && marks <= 6 && (marks == block.size() || block[marks] == ' ' || block[marks] == '\t');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        unicode::make_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<vornquist::Chunk> chunks = vornquist::page_chunks(text);
    // Whether the text is blocks apart by empty lines, or a whole page's lines; and its lines, those of
    // fenced code marked, as no line there is a heading.
    std::vector<Line> lines;
    bool blocks = false;
    bool content_before = false;
    bool empty_after_content = false;
    char fence = 0;
    std::size_t fence_length = 0;
    for (std::size_t line_begin = 0; line_begin <= text.size();) {
        const std::size_t line_end = std::min(text.find('\n', line_begin), text.size());
        const std::string_view line = std::string_view(text).substr(line_begin, line_end - line_begin);
        const bool empty = unicode::trim(line).empty();
        blocks = blocks || (!empty && empty_after_content);
        empty_after_content = empty ? content_before : false;
        content_before = content_before || !empty;
        const std::size_t run = line.empty() ? 0 : std::min(line.find_first_not_of(line[0]), line.size());
        bool heading = false;
        if (fence == 0 && run >= 3 && (line[0] == '`' || line[0] == '~')) {
            fence = line[0];
            fence_length = run;
        } else if (fence != 0) {
            fence = run >= fence_length && line[0] == fence && unicode::trim(line.substr(run)).empty() ? 0 : fence;
        } else {
            heading = is_heading_line(line);
        }
        lines.push_back({line_begin, heading, empty});
        line_begin = line_end + 1;
    }
    std::size_t at = 0;
    for (const vornquist::Chunk& chunk : chunks) {
        require(chunk.text.data() >= text.data() + at && chunk.text.data() + chunk.text.size() <= text.data() + text.size(),
                "a chunk is a slice of the text after the one before it");
        const std::size_t begin = static_cast<std::size_t>(chunk.text.data() - text.data());
        require(unicode::trim(std::string_view(text).substr(at, begin - at)).empty(),
                "only white space lies between two chunks");
        require(!chunk.text.empty() && unicode::trim(chunk.text).size() == chunk.text.size(),
                "a chunk starts and ends with what is not white space");
        require(unicode::length(chunk.text) <= vornquist::MAX_CHUNK_LENGTH, "a chunk is at most 2,000 characters");
        // In a text of blocks, a heading never follows the chunk's content.
        bool content_seen = false;
        for (const Line& line : lines) {
            if (!blocks || line.begin < begin || line.begin >= begin + chunk.text.size()) {
                continue;
            }
            require(!(line.heading && content_seen), "no heading after a chunk's content");
            content_seen = content_seen || (!line.heading && !line.empty);
        }
        at = begin + chunk.text.size();
    }
    require(unicode::trim(std::string_view(text).substr(at)).empty(), "the text ends with the last chunk");

    vornquist::Json document = vornquist::Json::object();
    document["pages"] = vornquist::Json::array({{{"url", "https://example.com/"}, {"title", "Page"}, {"content", text}}});
    const std::string exported = vornquist::chunks_export(document);
    std::size_t number = 0;
    for (std::size_t begin = 0; begin < exported.size(); ++number) {
        const std::size_t end = std::min(exported.find('\n', begin), exported.size());
        const vornquist::Json row = vornquist::Json::parse(exported.substr(begin, end - begin));
        require(number < chunks.size() && row["text"] == std::string(chunks[number].text) && row["chunk"] == number,
                "each line of the export is its chunk");
        begin = end + 1;
    }
    require(number == chunks.size(), "the export has a line for every chunk");
    return 0;
}
