/*
 * Turns a fetched body in an unknown encoding into UTF-8 text. decode_body tries the sources in a
 * fixed order: the Content-Type charset, a byte-order mark, the meta elements, then a plain UTF-8
 * check and windows-1252. A missing or unknown label yields nothing, which sends it on to the next
 * source. Decoded text goes through as_valid_utf8, so bad sequences are mended rather than
 * reported as a failure.
 */
#include "fetch/text_decoding.h"

#include <optional>
#include <string>
#include <vector>

#include "core/text_scan.h"
#include "core/unicode.h"

namespace vornquist {

namespace {

// A meta charset declaration is looked for only near the start of the document, as browsers do.
constexpr std::size_t META_SCAN_BYTES = 4096;

// Unlike std::isspace, this does not depend on the locale and takes bytes above 0x7F, which may be
// negative as char.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_ascii_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::string_view unquote(std::string_view value) {
    value = trim_ascii(value);
    // The size test keeps a lone quote mark, which is both front and back, from counting as a
    // pair. Blanks go on both sides of the quotes, so ' "utf-8 " ' gives utf-8; unmatched quotes
    // stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = trim_ascii(value.substr(1, value.size() - 2));
    }
    return value;
}

// The value after "charset=" in a Content-Type value or a meta content attribute, or empty text.
std::string charset_parameter(std::string_view text) {
    // The result is cut from the lowered copy, so 'text/html; Charset="UTF-8"' gives utf-8.
    const std::string lower = text_scan::lowered_ascii(text);
    std::size_t pos = 0;
    while ((pos = lower.find("charset", pos)) != std::string::npos) {
        std::size_t at = pos + 7;
        while (at < lower.size() && is_ascii_space(lower[at])) {
            ++at;
        }
        if (at >= lower.size() || lower[at] != '=') {
            // The word without an equals sign is not a parameter, so the search goes on behind it:
            // "charset; charset=utf-8" still gives utf-8.
            pos += 7;
            continue;
        }
        ++at;
        while (at < lower.size() && is_ascii_space(lower[at])) {
            ++at;
        }
        if (at < lower.size() && (lower[at] == '"' || lower[at] == '\'')) {
            const std::size_t close = lower.find(lower[at], at + 1);
            // Without a closing quote, the rest of the text is the value.
            return lower.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        }
        std::size_t end = at;
        while (end < lower.size() && lower[end] != ';' && !is_ascii_space(lower[end])) {
            ++end;
        }
        return lower.substr(at, end - at);
    }
    return {};
}

// The charset labels that the meta elements near the start of the document declare, in document order:
// `<meta charset=...>`, and `<meta http-equiv="content-type" content="...; charset=...">`.
std::vector<std::string> meta_charsets(std::string_view body) {
    // Lowering the whole head once lets tag names, attribute names and values be compared in lower
    // case below. The views taken in the loop point into this string, so the labels are stored as
    // copies.
    const std::string head = text_scan::lowered_ascii(body.substr(0, META_SCAN_BYTES));
    std::vector<std::string> labels;
    std::size_t pos = 0;
    while ((pos = head.find('<', pos)) != std::string::npos) {
        // A meta element inside a comment declares nothing. A comment that does not close within
        // the scanned bytes ends the search, as all that follows belongs to it.
        if (head.compare(pos, 4, "<!--") == 0) {
            const std::size_t close = head.find("-->", pos + 4);
            if (close == std::string::npos) {
                break;
            }
            pos = close + 3;
            continue;
        }
        // The character after the name must be a blank or a slash, which keeps "<metadata>" out.
        // The length test comes first, so that character is there to be read.
        if (head.compare(pos, 5, "<meta") != 0 || pos + 5 >= head.size() ||
            !(is_ascii_space(head[pos + 5]) || head[pos + 5] == '/')) {
            ++pos;
            continue;
        }
        std::size_t at = pos + 5;
        std::string charset;
        std::string http_equiv;
        std::string content;
        // Each pass moves forward by at least one character, so malformed markup cannot stall the
        // loop. For '<meta charset="utf-8">' it skips the blank, reads the name and the quoted
        // value, and stops at ">".
        while (at < head.size() && head[at] != '>') {
            if (is_ascii_space(head[at]) || head[at] == '/') {
                ++at;
                continue;
            }
            const std::size_t name_start = at;
            while (at < head.size() && head[at] != '=' && head[at] != '>' && head[at] != '/' &&
                   !is_ascii_space(head[at])) {
                ++at;
            }
            const std::string_view name(head.data() + name_start, at - name_start);
            // Allows blanks before the equals sign, as in "charset = utf-8". After an attribute
            // without a value, this ends at the next name and the value stays empty.
            while (at < head.size() && is_ascii_space(head[at])) {
                ++at;
            }
            std::string_view value;
            if (at < head.size() && head[at] == '=') {
                ++at;
                while (at < head.size() && is_ascii_space(head[at])) {
                    ++at;
                }
                if (at < head.size() && (head[at] == '"' || head[at] == '\'')) {
                    const char quote = head[at];
                    const std::size_t close = head.find(quote, at + 1);
                    // An unclosed quote takes the rest of the head, which also ends both loops.
                    const std::size_t end = close == std::string::npos ? head.size() : close;
                    value = std::string_view(head.data() + at + 1, end - at - 1);
                    at = close == std::string::npos ? head.size() : close + 1;
                } else {
                    const std::size_t start = at;
                    // A slash does not end an unquoted value, so content=text/html stays whole.
                    while (at < head.size() && head[at] != '>' && !is_ascii_space(head[at])) {
                        ++at;
                    }
                    value = std::string_view(head.data() + start, at - start);
                }
            } else if (name.empty()) {
                ++at;  // a stray "=" or the like; step over it
            }
            // The first charset that is not empty counts, while a repeated http-equiv or content
            // replaces the earlier one.
            if (name == "charset" && charset.empty()) {
                charset = std::string(unquote(value));
            } else if (name == "http-equiv") {
                http_equiv = std::string(trim_ascii(value));
            } else if (name == "content") {
                content = std::string(value);
            }
        }
        // Judged only once the tag is read, since http-equiv and content may come in either order.
        // A charset attribute wins over that pair.
        if (!charset.empty()) {
            labels.push_back(charset);
        } else if (http_equiv == "content-type") {
            std::string declared = charset_parameter(content);
            if (!declared.empty()) {
                labels.push_back(std::move(declared));
            }
        }
        pos = at;
    }
    return labels;
}

bool is_utf8_label(std::string_view label) {
    // Expects a label already in lower case, as decode_as prepares it; the same holds for
    // is_windows_1252_alias.
    return label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8";
}

// Pages labelled Latin-1 or ASCII are in practice written in windows-1252 (its curly quotes, dashes and
// euro sign sit where Latin-1 has unprintable controls), so they are read as such, as browsers do.
bool is_windows_1252_alias(std::string_view label) {
    static constexpr std::string_view aliases[] = {
        "iso-8859-1", "iso8859-1",      "iso_8859-1", "iso_8859-1:1987", "iso88591",   "latin1",
        "l1",         "cp819",          "ibm819",     "csisolatin1",     "iso-ir-100", "us-ascii",
        "ascii",      "ansi_x3.4-1968", "cp1252",     "x-cp1252"};
    for (const std::string_view alias : aliases) {
        if (label == alias) {
            return true;
        }
    }
    return false;
}

std::string as_valid_utf8(std::string text) {
    // Text that is already valid is moved through, not copied.
    return unicode::is_valid_utf8(text) ? std::move(text) : unicode::make_valid_utf8(text);
}

// The body decoded with the named character set, or nothing when the label is unknown.
std::optional<std::string> decode_as(std::string_view body, std::string_view raw_label) {
    const std::string label = text_scan::lowered_ascii(unquote(raw_label));
    if (label.empty()) {
        return std::nullopt;
    }
    if (is_utf8_label(label)) {
        return as_valid_utf8(std::string(body));
    }
    std::optional<std::string> decoded =
        unicode::decode(body, is_windows_1252_alias(label) ? std::string_view("windows-1252") : label);
    if (!decoded) {
        return std::nullopt;
    }
    return as_valid_utf8(std::move(*decoded));
}

// A byte-order mark is an unmistakable declaration; it is consulted when the server named no usable
// charset, before the document's own meta declaration.
std::optional<std::string> decode_by_byte_order_mark(std::string_view body) {
    if (body.starts_with("\xEF\xBB\xBF")) {
        return as_valid_utf8(std::string(body.substr(3)));
    }
    // The mark is cut off before decoding, as it only tells the byte order: FF FE 41 00 leaves 41
    // 00, which is "A" with the low byte first.
    if (body.starts_with("\xFF\xFE")) {
        return decode_as(body.substr(2), "utf-16le");
    }
    if (body.starts_with("\xFE\xFF")) {
        return decode_as(body.substr(2), "utf-16be");
    }
    return std::nullopt;
}

}  // namespace

std::string decode_body(std::string_view body, std::string_view content_type) {
    // A usable label from the server wins even when the document's mark or meta element says
    // otherwise.
    if (std::optional<std::string> decoded = decode_as(body, charset_parameter(content_type))) {
        return std::move(*decoded);
    }
    if (std::optional<std::string> decoded = decode_by_byte_order_mark(body)) {
        return std::move(*decoded);
    }
    // Labels are tried in document order, and the first one that can be decoded decides.
    for (const std::string& label : meta_charsets(body)) {
        // A document that could be read as ASCII to find its meta element cannot be UTF-16.
        const bool utf16 = label == "utf-16" || label == "utf-16le" || label == "utf-16be";
        if (std::optional<std::string> decoded = decode_as(body, utf16 ? std::string("utf-8") : label)) {
            return std::move(*decoded);
        }
    }
    // This must come before windows-1252, which would turn the UTF-8 bytes C3 A9 of "é" into two
    // characters. A lone E9 between ASCII letters fails here and is then read as "é". Plain ASCII
    // passes here unchanged.
    if (unicode::is_valid_utf8(body)) {
        return std::string(body);
    }
    if (std::optional<std::string> decoded = unicode::decode(body, "windows-1252")) {
        return as_valid_utf8(std::move(*decoded));
    }
    // Reached only when the windows-1252 decoding gives nothing.
    return unicode::make_valid_utf8(body);
}

}  // namespace vornquist
