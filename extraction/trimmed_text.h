#pragma once

#include <string>
#include <string_view>

#include "core/unicode.h"

namespace vornquist {

// Appends `piece`, trimmed of white space, to `out`, after `separator` when `out` holds text already;
// a piece that is only white space adds nothing.
inline void append_trimmed(std::string& out, std::string_view piece, std::string_view separator) {
    const std::string_view trimmed = unicode::trim(piece);
    if (trimmed.empty()) {
        return;
    }
    if (!out.empty()) {
        out += separator;
    }
    out += trimmed;
}

// Appends every line of `text` (split at every line boundary) as append_trimmed does, with line feeds
// between the lines.
inline void append_trimmed_lines(std::string& out, std::string_view text) {
    for (const std::string_view line : unicode::split_lines(text)) {
        append_trimmed(out, line, "\n");
    }
}

}  // namespace vornquist
