// Page text as the knowledge base reads it: the Unicode helpers, the byte scans against their plain
// forms, the sentence scanner, and the keyword counts of a whole document, built at once and page by
// page. The input is the text of up to three pages, parted by NUL bytes, made valid UTF-8 as extraction
// leaves it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/knowledge.h"
#include "core/page.h"
#include "core/sentences.h"
#include "core/text_scan.h"
#include "core/unicode.h"
#include "fuzz/fuzz_property.h"

namespace {

using vornquist::fuzz::require;
namespace unicode = vornquist::unicode;
namespace text_scan = vornquist::text_scan;

// Takes the raw input, not the repaired text, so the helpers also meet broken sequences here. What
// only holds of valid text is checked behind a test of its own further down.
void check_unicode(std::string_view bytes) {
    const std::string valid = unicode::make_valid_utf8(bytes);
    require(unicode::is_valid_utf8(valid), "a repaired text is valid UTF-8");
    // The equality works both ways: valid bytes must come back unchanged, and invalid bytes must
    // come back different.
    require(unicode::is_valid_utf8(bytes) == (valid == bytes), "only invalid text is repaired");
    std::size_t code_points = 0;
    // The loop header counts one code point for each call of next, which moves pos itself. A call
    // that left pos in place would loop forever, so the check inside stops the run first.
    for (std::size_t pos = 0; pos < bytes.size(); ++code_points) {
        const std::size_t before = pos;
        (void)unicode::next(bytes, pos);
        require(pos > before && pos <= bytes.size(), "each step of a scan moves on within the text");
    }
    if (unicode::is_valid_utf8(bytes)) {
        require(unicode::length(bytes) == code_points, "the length counts code points");
        // An odd count rounds down: "héllo" has 5 code points, so the cut keeps 2, "hé", which is
        // 3 bytes. A cut that counted bytes would fail here.
        const std::string_view half = unicode::cut(bytes, code_points / 2);
        require(unicode::length(half) == code_points / 2 && bytes.starts_with(half), "a cut is a prefix");
        const std::string lower = unicode::lower(bytes);
        require(unicode::is_valid_utf8(lower), "lower case is valid UTF-8");
        const std::string_view trimmed = unicode::trim(bytes);
        require(unicode::trim(trimmed) == trimmed, "trimming twice changes nothing");
    }
    // The bytes are rarely real text in these charsets, yet decoding must still give a value, and
    // a valid one.
    for (const char* charset : {"windows-1252", "shift_jis", "UTF-16LE", "ISO-2022-JP"}) {
        const auto decoded = unicode::decode(bytes, charset);
        require(decoded.has_value() && unicode::is_valid_utf8(*decoded), "a decoded text is valid UTF-8");
    }
}

// The fast byte scans find what the plain ones find, on every block of the text.
void check_scans(std::string_view text) {
    // The block scans get a bare pointer and no length, so the last block may reach past the text.
    // The extra block of NULs keeps that read inside the buffer: were a block 16 bytes, a text of
    // 20 would be read up to byte 32 of 36.
    std::string padded(text);
    padded.append(text_scan::BLOCK, '\0');
    for (std::size_t at = 0; at < text.size(); at += text_scan::BLOCK) {
        const char* block = padded.data() + at;
        require(text_scan::cut_candidates(block) == text_scan::plain::cut_candidates(block),
                "the fast cut scan finds what the plain one finds");
        require(text_scan::token_bytes(block) == text_scan::plain::token_bytes(block),
                "the fast token scan finds what the plain one finds");
    }
    // A step of 7 is odd, so on a long text the starts fall on every offset within a block whose
    // size is a power of two. The last start may equal the size, which tests the empty rest.
    for (std::size_t from = 0; from <= text.size(); from += 7) {
        const std::string_view rest = text.substr(from);
        require(text_scan::ascii_prefix(rest) == text_scan::plain::ascii_prefix(rest),
                "ASCII prefixes agree");
        require(text_scan::lower_case_plain_prefix(rest) == text_scan::plain::lower_case_plain_prefix(rest),
                "plain lower-case prefixes agree");
        require(text_scan::json_plain_prefix(rest) == text_scan::plain::json_plain_prefix(rest),
                "JSON-plain prefixes agree");
    }
    std::string fast(text.size(), '\0');
    std::string plain(text.size(), '\0');
    text_scan::lower_ascii(text.data(), text.size(), fast.data());
    text_scan::plain::lower_ascii(text.data(), text.size(), plain.data());
    require(fast == plain, "the fast lower-casing writes what the plain one writes");
}

void check_sentences(const std::string& text) {
    for (const std::string& sentence : vornquist::sentences(text)) {
        // The bound is strict: 20 code points fail and 21 pass, however many bytes they take.
        require(unicode::length(sentence) > 20, "a sentence is longer than 20 code points");
        require(unicode::trim(sentence) == sentence, "a sentence is trimmed");
        require(text.find(sentence) != std::string::npos, "a sentence is a piece of the text");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_unicode(input);
    check_scans(input);

    std::vector<vornquist::Page> pages;
    std::size_t start = 0;
    // The test is <= so that a NUL at the very end still opens an empty last page, and an empty
    // input gives one empty page. Text after a third NUL goes into no page.
    while (pages.size() < 3 && start <= input.size()) {
        // Without a further NUL, find gives npos and min turns it into the size; start then
        // becomes size + 1, which ends the loop.
        const std::size_t end = std::min(input.find('\0', start), input.size());
        const std::string text = unicode::make_valid_utf8(input.substr(start, end - start));
        check_sentences(text);
        pages.push_back(
            {"https://example.com/" + std::to_string(pages.size()), "Page", text, {}, "Requests"});
        start = end + 1;
    }
    // The snapshot grows page by page and must say, byte for byte, what the whole document says.
    vornquist::KnowledgeSnapshot snapshot("fuzz");
    // Both this list and the snapshot outlive the loop, so three pages are compared as prefixes of
    // 1, 2 and 3 pages, with the snapshot carrying over what it holds while the whole document is
    // built afresh each time.
    std::vector<vornquist::Page> so_far;
    for (const vornquist::Page& page : pages) {
        so_far.push_back(page);
        const std::string whole = vornquist::pretty_json(vornquist::knowledge_from(so_far, "fuzz"));
        require(snapshot.pretty_json_of(so_far) == whole, "the snapshot is the whole document");
    }
    return 0;
}
