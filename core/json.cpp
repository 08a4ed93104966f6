#include "core/json.h"

#include <cstddef>
#include <utility>
#include <vector>

#include "core/text_scan.h"

namespace vornquist {

namespace {

// The reference form of a single value; used for numbers, booleans and null, and for text that is not
// valid UTF-8, whose bad bytes become U+FFFD instead of failing the whole file.
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The length of the well-formed UTF-8 sequence that begins at `at` (a byte of 0x80 or above) and ends
// before `end`, or 0 when there is none: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* at, const unsigned char* end) {
    const auto left = end - at;
    const auto follows = [&](std::ptrdiff_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return i < left && at[i] >= low && at[i] <= high;
    };
    const unsigned char lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        return follows(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const bool second = lead == 0xE0   ? follows(1, 0xA0)
                            : lead == 0xED ? follows(1, 0x80, 0x9F)
                                           : follows(1);
        return second && follows(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const bool second = lead == 0xF0   ? follows(1, 0x90)
                            : lead == 0xF4 ? follows(1, 0x80, 0x8F)
                                           : follows(1);
        return second && follows(2) && follows(3) ? 4 : 0;
    }
    return 0;
}

void append_escape(unsigned char byte, std::string& out) {
    static constexpr std::string_view HEX = "0123456789abcdef";
    switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\u00";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
    }
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
    const std::size_t start = out.size();
    out += '"';
    std::size_t copied = 0;  // the text before this is in `out` already
    std::size_t pos = 0;
    while ((pos += text_scan::json_plain_prefix(text.substr(pos))) < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            out.append(text.data() + copied, pos - copied);
            append_escape(byte, out);
            copied = ++pos;
            continue;
        }
        // A run of non-ASCII characters, which are written as they are. Text with bytes that are not UTF-8
        // is rare; the JSON library writes it, with U+FFFD in their place.
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        const auto* end = bytes + text.size();
        do {
            const unsigned char* at = bytes + pos;
            // Two-byte characters (Latin letters with marks, Greek, Cyrillic, ...) are the common case.
            if (at[0] >= 0xC2 && at[0] <= 0xDF && at + 1 < end && (at[1] & 0xC0) == 0x80) {
                pos += 2;
                continue;
            }
            const std::size_t length = utf8_sequence_length(at, end);
            if (length == 0) {
                out.resize(start);
                out += dump_compact(Json(text));
                return;
            }
            pos += length;
        } while (pos < text.size() && bytes[pos] >= 0x80);
    }
    out.append(text.data() + copied, text.size() - copied);
    out += '"';
}

namespace {

// About the length of the pretty form: exact for text without escapes, with a little room for those.
// Reserving it up front spares the writer the copies of a growing buffer, which for a snapshot of
// several megabytes cost more than the writing itself.
std::size_t pretty_size_estimate(const Json& value) {
    std::size_t size = 0;
    std::vector<std::pair<const Json*, std::size_t>> pending = {{&value, 0}};  // value and depth
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        size += PRETTY_INDENT * depth + 2;  // indentation, and a comma and line feed
        if (item->is_string()) {
            size += item->get_ref<const std::string&>().size() + 2;
        } else if (item->is_object()) {
            size += PRETTY_INDENT * depth + 3;  // the brackets and the closing line
            for (const auto& [key, member] : item->get_ref<const Json::object_t&>()) {
                size += key.size() + 4;
                pending.emplace_back(&member, depth + 1);
            }
        } else if (item->is_array()) {
            size += PRETTY_INDENT * depth + 3;
            for (const Json& element : item->get_ref<const Json::array_t&>()) {
                pending.emplace_back(&element, depth + 1);
            }
        } else {
            size += 24;
        }
    }
    return size + size / 64;
}

}  // namespace

// The same bytes as value.dump(2, ' ', false, replace) at depth 0, written without recursion and with the
// faster string writer above.
void append_pretty_json(const Json& value, std::size_t depth, std::string& out) {
    // The containers being written, each with the index of its next member or element.
    struct Open {
        const Json* container;
        std::size_t next;
    };
    std::vector<Open> open;

    const auto begin_value = [&](const Json& item) {
        if ((item.is_object() || item.is_array()) && !item.empty()) {
            out += item.is_object() ? '{' : '[';
            open.push_back({&item, 0});
        } else if (item.is_string()) {
            append_json_string(std::string_view(item.get_ref<const std::string&>()), out);
        } else {
            out += dump_compact(item);
        }
    };

    begin_value(value);
    while (!open.empty()) {
        const Json& container = *open.back().container;
        const std::size_t index = open.back().next++;
        if (index == container.size()) {
            out += '\n';
            out.append(PRETTY_INDENT * (depth + open.size() - 1), ' ');
            out += container.is_object() ? '}' : ']';
            open.pop_back();
            continue;
        }
        out += index == 0 ? "\n" : ",\n";
        out.append(PRETTY_INDENT * (depth + open.size()), ' ');
        if (container.is_object()) {
            const auto& member =
                *(container.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(index));
            append_json_string(std::string_view(member.first), out);
            out += ": ";
            begin_value(member.second);
        } else {
            begin_value(container[index]);
        }
    }
}

std::string pretty_json(const Json& value) {
    std::string out;
    out.reserve(pretty_size_estimate(value));
    append_pretty_json(value, 0, out);
    return out;
}

void append_one_line_json(const Json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_json_string(key, out);
            out += ": ";
            append_one_line_json(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            if (!first) {
                out += ", ";
            }
            first = false;
            append_one_line_json(element, out);
        }
        out += ']';
    } else if (value.is_string()) {
        append_json_string(value.get_ref<const std::string&>(), out);
    } else {
        out += dump_compact(value);
    }
}

std::size_t one_line_json_size(const Json& value) {
    if (value.is_string()) {
        return value.get_ref<const std::string&>().size() + 2;
    }
    std::size_t size = 2;
    if (value.is_object()) {
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            size += key.size() + 6 + one_line_json_size(member);
        }
    } else if (value.is_array()) {
        for (const Json& element : value.get_ref<const Json::array_t&>()) {
            size += 2 + one_line_json_size(element);
        }
    } else {
        size += 20;
    }
    return size;
}

std::string one_line_json(const Json& value) {
    std::string out;
    append_one_line_json(value, out);
    return out;
}

}  // namespace vornquist
