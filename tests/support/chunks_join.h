#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist::testing {

// Whether `chunks` are `text` cut in order, with nothing but white space between them, before the first
// and after the last: the chunks joined by what lay between them are the text.
inline ::testing::AssertionResult chunks_join_back(std::string_view text, const std::vector<std::string>& chunks) {
    const auto blank = [](std::string_view between) {
        return between.find_first_not_of(" \t\r\n") == std::string_view::npos;
    };
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t found = chunks[i].empty() ? std::string_view::npos : text.find(chunks[i], at);
        if (found == std::string_view::npos || !blank(text.substr(at, found - at))) {
            return ::testing::AssertionFailure() << "chunk " << i << " does not follow the one before it in the text";
        }
        at = found + chunks[i].size();
    }
    if (!blank(text.substr(at))) {
        return ::testing::AssertionFailure() << "the text goes on after the last chunk";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vornquist::testing
