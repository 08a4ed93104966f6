#include "retrieval/main_content.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "retrieval/block_text.h"
#include "retrieval/content_tree.h"
#include "retrieval/json_ld.h"

namespace vornquist {

namespace {

// Page furniture is kept after all when it holds at least this share of the page's text: a template
// that names the wrapper of everything "has-sidebar" or hides the body until a script runs.
constexpr double FURNITURE_GUARD = 0.5;

// A block counts towards finding the main region when it holds this many characters, with at most this
// share of them inside links.
constexpr std::uint32_t MIN_CONTENT_BLOCK = 60;
constexpr double MAX_BLOCK_LINK_SHARE = 0.3;

// The main region is the deepest element that still holds this share of the page's content blocks.
constexpr double REGION_SHARE = 0.75;

// Inside the region, a container is a list of links, and goes, when this share of its text is link text.
constexpr double MAX_CONTAINER_LINK_SHARE = 0.6;
constexpr std::uint32_t MIN_LINKS_OF_LINK_LIST = 3;

// Characters that count: every code point that is not ASCII white space.
std::uint32_t letters(std::string_view text) {
    std::uint32_t count = 0;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        count += (byte & 0xC0) != 0x80 && byte != ' ' && (byte < '\t' || byte > '\r') ? 1 : 0;
    }
    return count;
}

struct Counts {
    std::uint32_t text = 0;     // letters in the subtree
    std::uint32_t link = 0;     // of those, inside links
    std::uint32_t links = 0;    // link texts (text pieces inside links)
    std::uint64_t content = 0;  // letters of content blocks
};

class MainContent {
public:
    explicit MainContent(std::string_view markup)
        : tree_(build_content_tree(markup)), dropped_(tree_.nodes.size(), false) {}

    std::string text() {
        count();
        drop_furniture();
        count();
        const std::uint32_t region = find_region();
        drop_link_lists(region);
        std::string text = block_text(tree_, region, dropped_);
        add_json_ld(text);
        return text;
    }

private:
    // Sums letters up the tree, leaving out dropped subtrees; then the content blocks: the letters
    // directly inside one block-level element (its own text, inline descendants included).
    void count() {
        const std::size_t size = tree_.nodes.size();
        counts_.assign(size, Counts{});
        std::vector<std::uint32_t> own(size, 0);
        std::vector<std::uint32_t> own_link(size, 0);
        std::vector<std::uint32_t> block_of(size, 0);
        for (std::uint32_t i = 1; i < size; ++i) {
            const ContentNode& node = tree_.nodes[i];
            const std::uint32_t parent_block = block_of[node.parent];
            block_of[i] = !node.is_text && node.layout != Layout::INLINE && node.layout != Layout::BREAK
                              ? i
                              : parent_block;
            if (node.is_text) {
                const std::uint32_t n = letters(tree_.text_of(node));
                counts_[i].text = n;
                counts_[i].link = node.in_link ? n : 0;
                counts_[i].links = node.in_link && n > 0 ? 1 : 0;
            }
        }
        for (std::size_t i = size; i-- > 1;) {
            if (dropped_[i]) {
                continue;
            }
            const ContentNode& node = tree_.nodes[i];
            if (node.is_text) {
                own[block_of[i]] += counts_[i].text;
                own_link[block_of[i]] += counts_[i].link;
            }
            Counts& parent = counts_[node.parent];
            parent.text += counts_[i].text;
            parent.link += counts_[i].link;
            parent.links += counts_[i].links;
        }
        // Content letters, summed up the tree in a second pass now that every block's own text is known.
        for (std::size_t i = size; i-- > 1;) {
            if (dropped_[i]) {
                continue;
            }
            if (own[i] >= MIN_CONTENT_BLOCK && own_link[i] <= MAX_BLOCK_LINK_SHARE * own[i]) {
                counts_[i].content += own[i];
            }
            counts_[tree_.nodes[i].parent].content += counts_[i].content;
        }
    }

    void drop_furniture() {
        const double guard = FURNITURE_GUARD * counts_[0].text;
        for (std::uint32_t i = 1; i < tree_.nodes.size(); ++i) {
            const ContentNode& node = tree_.nodes[i];
            if (node.is_text || node.furniture == Furniture::NONE) {
                continue;
            }
            if (counts_[i].text < guard) {
                dropped_[i] = true;
                i = node.end - 1;
            }
        }
    }

    // Walks down from the root into the child that holds the region share of all content letters.
    std::uint32_t find_region() const {
        const double wanted = REGION_SHARE * static_cast<double>(counts_[0].content);
        std::uint32_t region = 0;
        if (counts_[0].content == 0) {
            return region;
        }
        for (;;) {
            std::uint32_t next = region;
            for (std::uint32_t child = region + 1; child < tree_.nodes[region].end;
                 child = tree_.nodes[child].end) {
                if (!dropped_[child] && !tree_.nodes[child].is_text &&
                    static_cast<double>(counts_[child].content) >= wanted) {
                    next = child;
                    break;
                }
            }
            if (next == region) {
                return region;
            }
            region = next;
        }
    }

    void drop_link_lists(std::uint32_t region) {
        for (std::uint32_t i = region + 1; i < tree_.nodes[region].end; ++i) {
            const ContentNode& node = tree_.nodes[i];
            if (dropped_[i]) {
                i = node.end - 1;
                continue;
            }
            if (node.is_text || node.layout == Layout::INLINE) {
                continue;
            }
            const Counts& c = counts_[i];
            if (c.links >= MIN_LINKS_OF_LINK_LIST && c.link > MAX_CONTAINER_LINK_SHARE * c.text) {
                dropped_[i] = true;
                i = node.end - 1;
            }
        }
    }

    void add_json_ld(std::string& text) const {
        for (const std::string& block : tree_.json_ld) {
            for (const std::string& description : json_ld_descriptions(block)) {
                const ContentTree described = build_content_tree(description);
                const std::string plain = block_text(described, 0, std::vector<bool>(described.nodes.size()));
                if (plain.empty() || !lacks(text, plain)) {
                    continue;
                }
                if (!text.empty()) {
                    text += "\n\n";
                }
                text += plain;
            }
        }
    }

    // Whether fewer than half the words of `addition` occur in `text`.
    static bool lacks(const std::string& text, const std::string& addition) {
        const std::vector<std::string> present = words(text);
        const std::unordered_set<std::string> known(present.begin(), present.end());
        const std::vector<std::string> wanted = words(addition);
        std::size_t found = 0;
        for (const std::string& word : wanted) {
            found += known.count(word);
        }
        return found * 2 < wanted.size();
    }

    // Lower-cased runs of ASCII letters and digits, and of other characters than ASCII.
    static std::vector<std::string> words(std::string_view text) {
        std::vector<std::string> found;
        std::string word;
        for (const char c : text) {
            const unsigned char byte = static_cast<unsigned char>(c);
            const bool part =
                byte >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (part) {
                word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            } else if (!word.empty()) {
                found.push_back(std::move(word));
                word.clear();
            }
        }
        if (!word.empty()) {
            found.push_back(std::move(word));
        }
        return found;
    }

    ContentTree tree_;
    std::vector<bool> dropped_;
    std::vector<Counts> counts_;
};

}  // namespace

std::string main_content_text(std::string_view markup) {
    return MainContent(markup).text();
}

}  // namespace vornquist
