#include "core/json_reader.h"

#include "core/unicode.h"

namespace vornquist {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view QUOTE_START = "last read: '";
constexpr std::string_view QUOTE_END = "'; expected ";

// The reader quotes the token it stopped in, which may be a whole unterminated string of megabytes, and
// quotes it as read, invalid UTF-8 included.
std::string with_short_quote(const std::string& message) {
    const std::size_t start = message.find(QUOTE_START);
    if (start == std::string::npos) {
        return unicode::make_valid_utf8(message);
    }
    const std::size_t quote = start + QUOTE_START.size();
    std::size_t end = message.rfind(QUOTE_END);
    if (end == std::string::npos || end < quote) {
        end = message.ends_with('\'') ? message.size() - 1 : message.size();
    }
    const std::string_view quoted = std::string_view(message).substr(quote, end - quote);
    std::string shown =
        message.substr(0, quote) + unicode::make_valid_utf8(unicode::cut(quoted, JSON_QUOTE_LENGTH));
    if (unicode::length(quoted) > JSON_QUOTE_LENGTH) {
        shown += "\u2026";
    }
    return shown + unicode::make_valid_utf8(std::string_view(message).substr(end));
}

// Whether arrays and objects in `text` nest deeper than `bound`: one pass over the bytes, cheaper than
// the library's own parser callback, which searches the parent for a discarded member after every
// object it reads, a quadratic walk over a long list of objects.
bool nests_deeper_than(std::string_view text, std::size_t bound) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

JsonReadError::JsonReadError(const std::string& whole_message)
    : std::runtime_error(with_short_quote(whole_message)), whole_message_(whole_message) {}

Json read_json(std::string_view text) {
    if (text.starts_with(BYTE_ORDER_MARK)) {
        throw JsonReadError(
            "JSON parse error at line 1, column 1: a byte-order mark (U+FEFF) before the value");
    }
    if (nests_deeper_than(text, MAX_JSON_DEPTH)) {
        throw JsonReadError("JSON parse error: the value nests deeper than " +
                            std::to_string(MAX_JSON_DEPTH) + " levels");
    }
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& failure) {
        throw JsonReadError(failure.what());
    } catch (const Json::out_of_range& failure) {
        // A number beyond the range of a double ("1e999"): the library reports it apart from the
        // syntax errors. It is quoted like them, so a number of a million digits is cut as well.
        const std::string_view message = failure.what();
        const std::size_t quote = message.find('\'');
        const std::string_view number =
            quote == std::string_view::npos ? std::string_view() : message.substr(quote + 1);
        throw JsonReadError("JSON parse error: a number too large; " + std::string(QUOTE_START) +
                            std::string(number.substr(0, number.rfind('\''))) + "'");
    }
}

}  // namespace vornquist
