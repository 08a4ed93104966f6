#include "core/keyword_counter.h"

#include <algorithm>
#include <array>
#include <utility>

namespace vornquist {

namespace {

constexpr std::array<std::string_view, 11> STOP_WORDS = {"and",  "are",  "for",  "our",  "the", "was",
                                                         "from", "that", "this", "with", "your"};

bool is_stop_word(std::string_view token) {
    return std::find(STOP_WORDS.begin(), STOP_WORDS.end(), token) != STOP_WORDS.end();
}

}  // namespace

KeywordCounter::KeywordCounter(TagOf tag_of, bool running_ranking)
    : tag_of_(tag_of), slots_(4096, 0), running_ranking_(running_ranking) {}

unsigned KeywordCounter::insert(std::string_view token, std::uint64_t hash, std::uint64_t head,
                                std::size_t slot) {
    const unsigned tag = tag_of_(token);
    entries_.push_back({hash, head, keys_.size(), token.size(), 1, tag, is_stop_word(token), page_, false});
    keys_.append(token);
    slots_[slot] = entries_.size();
    if (running_ranking_) {
        touched_.push_back(entries_.size() - 1);
    }
    if (entries_.size() * 2 > slots_.size()) {
        grow();
    }
    return tag;
}

std::vector<std::string> KeywordCounter::most_frequent(std::size_t limit) const {
    std::vector<std::size_t> order;
    order.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].stop_word) {
            order.push_back(i);
        }
    }
    order.resize(sort_first(order, limit));
    return words_of(order);
}

// Counts only ever grow, so a token that the page did not touch keeps behind every token that was ranked
// ahead of it; the new first `limit` are therefore among the old ones and the tokens of this page, and
// the rest of the run need not be looked at.
void KeywordCounter::rank_page(std::size_t limit) {
    for (const std::size_t index : touched_) {
        Entry& entry = entries_[index];
        if (!entry.stop_word && !entry.ranked) {
            entry.ranked = true;
            ranking_.push_back(index);
        }
    }
    touched_.clear();
    ++page_;
    const std::size_t kept = sort_first(ranking_, limit);
    for (std::size_t i = kept; i < ranking_.size(); ++i) {
        entries_[ranking_[i]].ranked = false;
    }
    ranking_.resize(kept);
}

// Moves the first `limit` of `order` to its front, in ranking order, and returns how many that is: the
// higher count first, then the earlier first occurrence (entries stand in that order, so the index breaks
// ties).
std::size_t KeywordCounter::sort_first(std::vector<std::size_t>& order, std::size_t limit) const {
    const std::size_t kept = std::min(limit, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(kept), order.end(),
                      [this](std::size_t a, std::size_t b) {
                          if (entries_[a].count != entries_[b].count) {
                              return entries_[a].count > entries_[b].count;
                          }
                          return a < b;
                      });
    return kept;
}

std::vector<std::string> KeywordCounter::words_of(const std::vector<std::size_t>& order) const {
    std::vector<std::string> words;
    words.reserve(order.size());
    for (const std::size_t index : order) {
        words.emplace_back(keys_, entries_[index].offset, entries_[index].length);
    }
    return words;
}

void KeywordCounter::grow() {
    std::vector<std::size_t> larger(slots_.size() * 2, 0);
    const std::size_t mask = larger.size() - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = entries_[i].hash & mask;
        while (larger[slot] != 0) {
            slot = (slot + 1) & mask;
        }
        larger[slot] = i + 1;
    }
    slots_ = std::move(larger);
}

}  // namespace vornquist
