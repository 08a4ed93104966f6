#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/text_scan.h"

namespace vornquist {

// Counts keyword tokens over a whole run and ranks them by count, then by first occurrence; stop words
// are counted but never ranked. A token is copied once, when first seen; after that it costs a hash and
// a compare of eight-byte words. Each distinct token also keeps a tag that the owner computes from it
// once, when it is first seen (the knowledge base document keeps the sentence lists whose words the
// token contains).
//
// A counter that keeps a running ranking also notes which tokens each page touched, so that the ranking
// can follow the run page by page (see rank_page).
//
//     KeywordCounter counter(&lists_in);
//     const unsigned lists = counter.add(token);  // token followed by eight readable bytes
//     std::vector<std::string> keywords = counter.most_frequent(100);
class KeywordCounter {
public:
    using TagOf = unsigned (*)(std::string_view token);

    explicit KeywordCounter(TagOf tag_of, bool running_ranking = false);

    // Counts `token` and returns its tag. At least eight readable bytes must follow the start of `token`
    // (the padding of the lower-cased text), so that its head can be read as one word.
    //
    // Defined here so that it inlines into the token scan: it runs once per token of every page.
    unsigned add(std::string_view token) {
        const std::uint64_t head = head_of(token);
        const std::uint64_t hash = hash_of(token, head);
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = hash & mask;
        while (slots_[slot] != 0) {
            Entry& entry = entries_[slots_[slot] - 1];
            if (entry.hash == hash && entry.length == token.size() && entry.head == head &&
                (token.size() <= 8 ||
                 std::memcmp(keys_.data() + entry.offset + 8, token.data() + 8, token.size() - 8) == 0)) {
                ++entry.count;
                if (running_ranking_ && entry.page != page_) {
                    entry.page = page_;
                    touched_.push_back(slots_[slot] - 1);
                }
                return entry.tag;
            }
            slot = (slot + 1) & mask;
        }
        return insert(token, hash, head, slot);
    }

    // The first `limit` tokens that are not stop words, ranked over everything counted so far.
    std::vector<std::string> most_frequent(std::size_t limit) const;

    // Ends a page of a counter with a running ranking: the ranking of the first `limit` tokens takes in
    // the counts of the page.
    void rank_page(std::size_t limit);

    // The running ranking as it stood after the last rank_page.
    std::vector<std::string> ranking() const { return words_of(ranking_); }

private:
    struct Entry {
        std::uint64_t hash;
        std::uint64_t head;  // the first eight bytes, zero-filled
        std::size_t offset;  // into keys_
        std::size_t length;
        std::size_t count;
        unsigned tag;
        bool stop_word;    // counted like any token, but never ranked
        std::size_t page;  // the last page that counted it, for a running ranking
        bool ranked;       // in ranking_
    };

    // Adds `token`, seen for the first time, in the free `slot`.
    unsigned insert(std::string_view token, std::uint64_t hash, std::uint64_t head, std::size_t slot);
    std::size_t sort_first(std::vector<std::size_t>& order, std::size_t limit) const;
    std::vector<std::string> words_of(const std::vector<std::size_t>& order) const;
    void grow();

    // Reads past the end of a short token into what follows it; those bytes are masked off.
    static std::uint64_t head_of(std::string_view token) {
        const std::uint64_t word = text_scan::load8(token.data());
        return token.size() >= 8 ? word : word & ((std::uint64_t{1} << (8 * token.size())) - 1);
    }

    static std::uint64_t hash_of(std::string_view token, std::uint64_t head) {
        std::uint64_t hash = (head ^ token.size()) * 0x9E3779B97F4A7C15ull;
        for (std::size_t i = 8; i < token.size(); i += 8) {
            std::uint64_t word = text_scan::load8(token.data() + i);
            if (token.size() - i < 8) {
                word &= (std::uint64_t{1} << (8 * (token.size() - i))) - 1;
            }
            hash = (hash ^ (hash >> 29) ^ word) * 0xFF51AFD7ED558CCDull;
        }
        return hash ^ (hash >> 32);
    }

    TagOf tag_of_;
    std::vector<Entry> entries_;      // in order of first occurrence
    std::string keys_;                // every distinct token, one after the other
    std::vector<std::size_t> slots_;  // index + 1 into entries_, 0 when free

    bool running_ranking_;
    std::size_t page_ = 0;              // the number of the page being counted
    std::vector<std::size_t> touched_;  // the entries that this page counted, each once
    std::vector<std::size_t> ranking_;  // the first entries, in ranking order
};

}  // namespace vornquist
