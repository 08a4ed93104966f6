#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vornquist {

// The sentences of a page text, as the knowledge base document picks its sentence lists from them: the
// text cut at every run of white space that directly follows ".", "!" or "?" and at every run of line
// feeds, each piece trimmed of white space, and only the pieces longer than 20 code points kept, in text
// order.
std::vector<std::string> sentences(const std::string& text);

// The same sentences as views into `text`, appended to `out`.
void split_sentences(std::string_view text, std::vector<std::string_view>& out);

}  // namespace vornquist
