#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json.h"

namespace vornquist {

// How deep JSON from outside (a model's reply, a browser driver's answer, a pick file) may nest. The
// JSON library copies and writes values recursively, so a value nested a hundred thousand levels deep
// would overflow the stack long after it was read.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// How much of the text a reading failure quotes, in code points.
inline constexpr std::size_t JSON_QUOTE_LENGTH = 120;

// Text that is not exactly one JSON value, one that nests deeper than MAX_JSON_DEPTH, or one that
// starts with a byte-order mark. `what()` is the reader's message with what it quotes of the text cut
// to JSON_QUOTE_LENGTH code points; `whole_message()` keeps all of it, for a caller that has to remove
// a secret from the quote before cutting it.
class JsonReadError : public std::runtime_error {
public:
    explicit JsonReadError(const std::string& whole_message);
    const std::string& whole_message() const { return whole_message_; }

private:
    std::string whole_message_;
};

// Reads `text` as one JSON value, with nothing but white space around it. Throws JsonReadError.
Json read_json(std::string_view text);

}  // namespace vornquist
