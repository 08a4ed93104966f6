#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vornquist {

// Every JSON value of the program keeps its members in insertion order.
using Json = nlohmann::ordered_json;

// The two JSON forms the program writes. Both keep members in their order, write non-ASCII characters as
// they are and escape strings alike (append_json_string); bytes that are not UTF-8 come out as U+FFFD.
// Each is byte for byte what the JSON library's dump writes with the same layout (the tests hold them
// side by side); writing them here copies the long stretches of text that need no escape whole, which
// makes a snapshot after each page several times faster.

// The pretty form shared by kb.json, kb_backup.json and image_map.json: two blanks per level, members
// in insertion order, non-ASCII written as it is, no final line feed.
std::string pretty_json(const Json& value);

// Appends the pretty form of `value` to `out` as if it stood `depth` levels deep: nested lines are
// indented from there, and the first line is not indented at all (its place is the caller's).
void append_pretty_json(const Json& value, std::size_t depth, std::string& out);

// The indentation of one level of the pretty form, in blanks.
inline constexpr std::size_t PRETTY_INDENT = 2;

// One-line JSON: no line breaks, ", " between elements and members, ": " after keys, members in their
// order, strings escaped as in pretty_json.
std::string one_line_json(const Json& value);
void append_one_line_json(const Json& value, std::string& out);

// About the length of the one-line form: exact for text without escapes. Sizing an output once spares
// the copies of a growing buffer of many megabytes.
std::size_t one_line_json_size(const Json& value);

// Appends `text` as a JSON string: the quotation mark and the backslash escaped, control characters as
// \b, \f, \n, \r, \t or \u00xx, everything else ("/" and all non-ASCII characters included) as it is.
// Bytes that are not UTF-8 come out as U+FFFD.
void append_json_string(std::string_view text, std::string& out);

// Member `key` of `object` itself, without a copy (of a large state file, a copy would double what it
// costs). Throws std::runtime_error "has no "key"".
inline const Json& json_member_ref(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::runtime_error("has no \"" + std::string(key) + "\"");
    }
    return *found;
}

// Member `key` of `object`, of the JSON type that `T` reads from. Throws std::runtime_error saying
// "has no "key"" or "has a "key" that is {type}", to follow the name of what was read.
template <typename T>
T json_member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::runtime_error("has no \"" + std::string(key) + "\"");
    }
    try {
        return found->template get<T>();
    } catch (const Json::exception&) {
        throw std::runtime_error("has a \"" + std::string(key) + "\" that is " + found->type_name());
    }
}

}  // namespace vornquist
