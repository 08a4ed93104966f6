/*
 * Walks UTF-8 text with one decoder, next, and builds trimming, line splitting, counting, cutting,
 * validation and repair on it, so they agree on where a code point starts and how a bad byte
 * counts. Each scan keeps its own byte position, which next moves on by at least one. Lower-casing
 * of non-ASCII text and conversion from other character sets go through ICU's UTF-16 strings
 * instead. Functions that return string_view point into the caller's text, which must outlive the
 * result.
 */
#include "core/unicode.h"

#include <memory>
#include <stdexcept>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace vornquist::unicode {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_line_boundary(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

// Lets unique_ptr close the ICU converter on every return path of decode.
struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

}  // namespace

// `pos` must be less than text.size(), since the lead byte is read without a check. The lead byte
// gives the length and the top bits, and each continuation byte adds six more: E2 82 AC starts as
// 0x2, becomes 0x82 and ends as 0x20AC.
char32_t next(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t extra = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    // C0 and C1 could only start overlong forms of ASCII, so they fall through to the replacement
    // branch, as do stray continuation bytes and leads above F4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return REPLACEMENT;
    }
    // The last byte needed is at pos + extra, so that index must lie inside the text before the
    // loop reads it.
    if (pos + extra >= text.size()) {
        ++pos;
        return REPLACEMENT;
    }
    for (std::size_t i = 1; i <= extra; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character right after a broken sequence is
            // still decoded.
            ++pos;
            return REPLACEMENT;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 AF decodes to 0x2F, below 0x800. The other tests
    // reject values such as F4 90 80 80, which gives 0x110000, and UTF-16 surrogates.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++pos;
        return REPLACEMENT;
    }
    pos += extra + 1;
    return c;
}

// The inverse of next for valid code points: 0x20AC is written as E2 82 AC.
void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string lower(std::string_view text) {
    // ASCII text, by far the common case, needs no trip through UTF-16.
    bool ascii = true;
    for (const char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out(text);
        for (char& ch : out) {
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
    // become a dotless i.
    wide.toLower(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t pos = begin;
        if (!is_white_space(next(text, pos))) {
            break;
        }
        begin = pos;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // A UTF-8 sequence has at most four bytes, so the search goes back no further than end -
        // 4, and never past `begin`.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t pos = start;
        const char32_t c = next(text, pos);
        // The decoded character must end exactly at `end`. In "a" followed by a stray 80, decoding
        // from "a" stops one byte short, so the stray byte is kept and trimming ends.
        if (pos != end || !is_white_space(c)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t line_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t here = pos;
        const char32_t c = next(text, pos);
        if (!is_line_boundary(c)) {
            continue;
        }
        // `here` is where the boundary itself starts, so a boundary of several bytes such as
        // U+2028 stays out of the piece. Two boundaries in a row give an empty piece.
        lines.push_back(text.substr(line_start, here - line_start));
        // CR LF counts as one boundary; otherwise "a\r\nb" would give an empty line between "a"
        // and "b".
        if (c == '\r' && pos < text.size() && text[pos] == '\n') {
            ++pos;
        }
        line_start = pos;
    }
    if (line_start < text.size()) {
        lines.push_back(text.substr(line_start));
    }
    return lines;
}

std::size_t length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) {
        next(text, pos);
    }
    return count;
}

// The cut falls only where next stopped, so a valid multi-byte character is never split. Each
// undecodable byte uses up one of `count`, as it does in length.
std::string_view cut(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) {
        next(text, pos);
    }
    return text.substr(0, pos);
}

bool is_valid_utf8(std::string_view bytes) {
    // Bad input decodes to U+FFFD one byte at a time; a genuine U+FFFD is three bytes long.
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t before = pos;
        if (next(bytes, pos) == REPLACEMENT && pos - before == 1) {
            return false;
        }
    }
    return true;
}

std::string make_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t before = pos;
        const char32_t c = next(bytes, pos);
        if (c == REPLACEMENT && pos - before == 1) {
            append(out, REPLACEMENT);
        } else {
            // Valid sequences are copied as their original bytes, a genuine U+FFFD included. Each
            // bad byte grows from one byte to three, so the output can exceed the reserved size.
            out.append(bytes.substr(before, pos - before));
        }
    }
    return out;
}

std::optional<std::string> decode(std::string_view bytes, std::string_view charset) {
    UErrorCode status = U_ZERO_ERROR;
    // ucnv_open needs a null-terminated name, which a string_view does not promise.
    const std::string label(charset);
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(label.c_str(), &status));
    if (U_FAILURE(status) || !converter) {
        return std::nullopt;
    }
    // Bytes that do not fit the set become U+FFFD rather than failing the page.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    icu::UnicodeString wide(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(), status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    std::string out;
    wide.toUTF8String(out);
    return out;
}

}  // namespace vornquist::unicode
