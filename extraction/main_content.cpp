#include "extraction/main_content.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <unordered_set>
#include <vector>

#include "extraction/block_text.h"
#include "extraction/content_tree.h"
#include "extraction/json_ld.h"

namespace vornquist {

namespace {

// Page furniture is kept after all when it holds at least this share of the page's text, or of its
// visible characters outside links: a template that names the wrapper of everything "has-sidebar" or hides
// the body until a script runs, or a column of prose named after a sidebar beside menus full of links. A
// cookie notice or consent manager goes whatever its size.
constexpr double FURNITURE_GUARD = 0.5;

// Comments are left out only when the page says at least this much beside them (in visible characters
// outside links), and at least this share of what the comments say: on a forum thread the posts themselves
// are marked up as comments.
constexpr double MIN_TEXT_BESIDE_COMMENTS = 1000;
constexpr double MIN_SHARE_BESIDE_COMMENTS = 0.25;

// The main region is the deepest element that still holds this share of the page's visible characters
// outside links, so that navigation that no signal names, link columns in a footer or a stray teaser
// stay out.
constexpr double REGION_SHARE = 0.75;

// A page describes itself in a few JSON-LD objects; reading each description costs a parse, so a page
// of thousands of them cannot make the extraction slow.
constexpr std::size_t MAX_DESCRIPTIONS = 16;

// A JSON-LD description counts as shown on the page when at least this share of its words are in the
// text already: a page that shows its description reworded or cut short still holds most of its words,
// while one that shows it nowhere shares only common words with it.
constexpr double DESCRIPTION_SHOWN_SHARE = 0.5;

// A grid of cards: at least this many siblings of one shape, with at least this many visible characters
// each on average and this many in each of their links that hold text, as a product's or a post's name
// has; a menu's links are single words.
constexpr std::size_t MIN_CARDS = 3;
constexpr double MIN_CARD_CHARACTERS = 40;
constexpr double MIN_LINK_CHARACTERS = 30;

// At least this share of a grid's cards hold a link with text: a listing links each card to what it
// shows, while a row of feature boxes or quotes links few of them; half leaves room for cards whose only
// link is an image, or sits in a button that goes as furniture.
constexpr double MIN_LINKED_CARD_SHARE = 0.5;

// A grid's cards hold at least this share of their parent's text, so that the parent is the grid rather
// than a section where a few cards sit beside more prose.
constexpr double MIN_CARD_TEXT_SHARE = 0.5;

// The characters in the links of cards count as content only when the region found without them says
// less than this, and the cards say at least this many times more: a listing's text is mostly the names
// of what it lists, while a short product page's "more like this" grid stays out.
constexpr double CARD_GATE = 1500;
constexpr double CARD_RATIO = 2;

// The characters that count: every code point but ASCII white space, so letters, digits, punctuation and
// symbols alike, and white space beyond ASCII such as a no-break space.
std::uint32_t visible_characters(std::string_view text) {
    std::uint32_t count = 0;
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        count += (byte & 0xC0) != 0x80 && byte != ' ' && (byte < '\t' || byte > '\r') ? 1 : 0;
    }
    return count;
}

// An element that holds blocks rather than being one: the region is one of these, so that a page of a
// single long paragraph keeps its heading.
bool is_container(const ContentNode& node) {
    return !node.is_text && (node.layout == Layout::BLOCK || node.layout == Layout::TABLE ||
                             node.layout == Layout::CELL || node.layout == Layout::ROW);
}

struct Counts {
    std::uint64_t text = 0;   // visible characters in the subtree
    std::uint64_t link = 0;   // of those, inside links
    std::uint64_t links = 0;  // links that hold text in the subtree

    std::uint64_t content() const { return text - link; }
};

// Decides, node by node, what of a page goes and why: the furniture first, then what lies outside the
// main region. Each drop is recorded on the node where it is decided, with its reason.
class MainContent {
public:
    explicit MainContent(ContentTree tree)
        : tree_(std::move(tree)),
          dropped_(tree_.nodes.size(), DropReason::NONE),
          visible_characters_(tree_.nodes.size(), 0),
          in_card_(tree_.nodes.size(), false) {
        for (std::size_t i = 1; i < tree_.nodes.size(); ++i) {
            if (tree_.nodes[i].is_text) {
                visible_characters_[i] = visible_characters(tree_.text_of(tree_.nodes[i]));
            }
        }
        count();
        drop_furniture();
        count();
        region_ = find_region();
        const double found = static_cast<double>(counts_[region_].content());
        if (found < CARD_GATE && static_cast<double>(mark_cards()) >= CARD_RATIO * found) {
            count();
            region_ = find_region();
        }
        drop_outside_region();
    }

    // The region's text, each repeated block once, then the JSON-LD descriptions that it lacks. With
    // `repeats`, the blocks left out as repeats are added to it.
    std::string text(TextForm form, std::vector<std::string>* repeats = nullptr) const {
        std::string text = block_text(tree_, region_, dropped_, true, repeats, form);
        add_json_ld(text, form);
        return text;
    }

    // Each dropped node that held text, in document order, with the text that went with it: the nodes
    // dropped inside it are blocks of their own.
    std::vector<DroppedBlock> dropped_blocks() const {
        std::vector<DroppedBlock> blocks;
        for (std::uint32_t i = 1; i < tree_.nodes.size(); ++i) {
            if (!dropped(i)) {
                continue;
            }
            std::string text = block_text(tree_, i, dropped_, false);
            if (!text.empty()) {
                blocks.push_back({dropped_[i], label(i), std::move(text)});
            }
        }
        return blocks;
    }

private:
    bool dropped(std::uint32_t node) const { return dropped_[node] != DropReason::NONE; }

    // The element as the tree labelled it, and a text piece as the element that holds it.
    std::string label(std::uint32_t node) const {
        if (tree_.labels.empty()) {
            return {};
        }
        const std::uint32_t parent = tree_.nodes[node].parent;
        if (!tree_.nodes[node].is_text) {
            return tree_.labels[node];
        }
        return "text in " + (parent == 0 ? std::string("the document") : tree_.labels[parent]);
    }

    // Sums visible characters up the tree, leaving out dropped subtrees.
    void count() {
        const std::size_t size = tree_.nodes.size();
        counts_.assign(size, Counts{});
        for (std::size_t i = size; i-- > 1;) {
            const ContentNode& node = tree_.nodes[i];
            if (dropped(i)) {
                continue;
            }
            if (node.is_text) {
                counts_[i].text = visible_characters_[i];
                counts_[i].link = node.in_link && !in_card_[i] ? visible_characters_[i] : 0;
            }
            counts_[i].links += node.is_link && counts_[i].text > 0 ? 1 : 0;
            counts_[node.parent].links += counts_[i].links;
            counts_[node.parent].text += counts_[i].text;
            counts_[node.parent].link += counts_[i].link;
        }
    }

    // Marks the cards of every grid and returns the visible characters that they hold. A grid is an
    // element with at least MIN_CARDS children of one shape (see ContentNode::shape), most of them holding
    // a link, with a name's worth of text each. A card's name is often its link, and what it links to is
    // what a listing is about, so the characters in its links count as content.
    std::uint64_t mark_cards() {
        std::uint64_t total = 0;
        in_card_.assign(tree_.nodes.size(), false);
        std::vector<std::uint32_t> shapes;
        for (std::uint32_t i = 0; i < tree_.nodes.size(); ++i) {
            const ContentNode& node = tree_.nodes[i];
            if (i > 0 && in_card_[node.parent]) {
                in_card_[i] = true;
            }
            if (node.is_text || dropped(i) || in_card_[i] || !is_container(node)) {
                continue;
            }
            const std::optional<std::uint32_t> shape = most_common_shape(i, shapes);
            if (!shape || !is_grid(i, *shape)) {
                continue;
            }
            for (std::uint32_t child = i + 1; child < node.end; child = tree_.nodes[child].end) {
                if (is_card(child, *shape)) {
                    in_card_[child] = true;
                    total += counts_[child].text;
                }
            }
        }
        return total;
    }

    bool is_card(std::uint32_t node, std::uint32_t shape) const {
        return !tree_.nodes[node].is_text && !dropped(node) && counts_[node].text > 0 &&
               tree_.nodes[node].shape == shape;
    }

    // The shape that most children of `parent` with text share, when at least MIN_CARDS do; `shapes` is
    // room to sort them in.
    std::optional<std::uint32_t> most_common_shape(std::uint32_t parent,
                                                   std::vector<std::uint32_t>& shapes) const {
        shapes.clear();
        for (std::uint32_t child = parent + 1; child < tree_.nodes[parent].end;
             child = tree_.nodes[child].end) {
            if (!tree_.nodes[child].is_text && !dropped(child) && counts_[child].text > 0) {
                shapes.push_back(tree_.nodes[child].shape);
            }
        }
        std::sort(shapes.begin(), shapes.end());
        std::optional<std::uint32_t> best;
        std::size_t best_count = MIN_CARDS - 1;
        for (std::size_t run = 0; run < shapes.size();) {
            std::size_t next = run;
            while (next < shapes.size() && shapes[next] == shapes[run]) {
                ++next;
            }
            if (next - run > best_count) {
                best_count = next - run;
                best = shapes[run];
            }
            run = next;
        }
        return best;
    }

    // Whether the children of `parent` of `shape` are the cards of a grid: at least MIN_LINKED_CARD_SHARE
    // of them hold a link, the links that hold text are names rather than menu words, each card holds a
    // name's worth of text on average, and the cards hold at least MIN_CARD_TEXT_SHARE of the parent's
    // text.
    bool is_grid(std::uint32_t parent, std::uint32_t shape) const {
        std::size_t cards = 0;
        std::size_t linked = 0;
        Counts in_cards;
        for (std::uint32_t child = parent + 1; child < tree_.nodes[parent].end;
             child = tree_.nodes[child].end) {
            if (is_card(child, shape)) {
                ++cards;
                linked += counts_[child].link > 0 ? 1 : 0;
                in_cards.text += counts_[child].text;
                in_cards.link += counts_[child].link;
                in_cards.links += counts_[child].links;
            }
        }
        return static_cast<double>(linked) >= MIN_LINKED_CARD_SHARE * static_cast<double>(cards) &&
               static_cast<double>(in_cards.link) >=
                   MIN_LINK_CHARACTERS * static_cast<double>(in_cards.links) &&
               static_cast<double>(in_cards.text) >= MIN_CARD_CHARACTERS * static_cast<double>(cards) &&
               static_cast<double>(in_cards.text) >=
                   MIN_CARD_TEXT_SHARE * static_cast<double>(counts_[parent].text);
    }

    // The elements that signal furniture, in document order; `visit` tells whether to pass over the
    // element's subtree.
    template <typename Visit>
    void for_each_furniture(Visit&& visit) const {
        for (std::uint32_t i = 1; i < tree_.nodes.size(); ++i) {
            const ContentNode& node = tree_.nodes[i];
            if (!node.is_text && node.furniture != DropReason::NONE && visit(i)) {
                i = node.end - 1;
            }
        }
    }

    void drop_furniture() {
        const std::vector<bool> holds_main = holding_main_marker();
        // A consent manager lists dozens of cookie purposes at length, more than some pages say. It goes
        // first, whatever its size, so that what it says is weighed against neither the comments nor
        // the rest of the furniture.
        bool consent = false;
        for_each_furniture([&](std::uint32_t i) -> bool {
            const bool drop = tree_.nodes[i].furniture == DropReason::CONSENT && !holds_main[i];
            dropped_[i] = drop ? DropReason::CONSENT : DropReason::NONE;
            consent = consent || drop;
            return drop;
        });
        if (consent) {
            count();
        }
        std::uint64_t in_comments = 0;
        for_each_furniture([&](std::uint32_t i) -> bool {
            const bool comments = tree_.nodes[i].furniture == DropReason::COMMENTS;
            in_comments += comments ? counts_[i].content() : 0;
            return comments || dropped(i);
        });
        const double beside = static_cast<double>(counts_[0].content() - in_comments);
        const bool drop_comments = beside >= MIN_TEXT_BESIDE_COMMENTS &&
                                   beside >= MIN_SHARE_BESIDE_COMMENTS * static_cast<double>(in_comments);
        const double text_guard = FURNITURE_GUARD * static_cast<double>(counts_[0].text);
        const double content_guard = FURNITURE_GUARD * static_cast<double>(counts_[0].content());
        for_each_furniture([&](std::uint32_t i) -> bool {
            if (dropped(i)) {
                return true;
            }
            const DropReason furniture = tree_.nodes[i].furniture;
            const bool comments = furniture == DropReason::COMMENTS;
            // A role or class word is only a hint: a column named "sidebar-first-only" that holds the main
            // element is the page's content.
            const bool named = furniture == DropReason::ARIA_ROLE ||
                               furniture == DropReason::FURNITURE_WORD || furniture == DropReason::CONSENT ||
                               comments;
            const bool small = static_cast<double>(counts_[i].text) < text_guard &&
                               static_cast<double>(counts_[i].content()) < content_guard;
            const bool drop = (!comments || drop_comments) && !(named && holds_main[i]) && small;
            dropped_[i] = drop ? furniture : DropReason::NONE;
            return drop;
        });
    }

    std::vector<bool> holding_main_marker() const {
        std::vector<bool> holds(tree_.nodes.size(), false);
        for (std::size_t i = tree_.nodes.size(); i-- > 1;) {
            holds[i] = holds[i] || tree_.nodes[i].main_marker;
            if (holds[i]) {
                holds[tree_.nodes[i].parent] = true;
            }
        }
        return holds;
    }

    // Walks down from the root into the child that holds the region share of the content.
    std::uint32_t find_region() const {
        const double wanted = REGION_SHARE * static_cast<double>(counts_[0].content());
        std::uint32_t region = 0;
        for (;;) {
            std::uint32_t next = region;
            for (std::uint32_t child = region + 1; child < tree_.nodes[region].end;
                 child = tree_.nodes[child].end) {
                if (!dropped(child) && is_container(tree_.nodes[child]) &&
                    static_cast<double>(counts_[child].content()) >= wanted) {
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

    // Marks what lies outside the main region: the siblings of the region and of each element above it
    // that no rule dropped before.
    void drop_outside_region() {
        for (std::uint32_t inside = region_; inside != 0;) {
            const std::uint32_t parent = tree_.nodes[inside].parent;
            for (std::uint32_t child = parent + 1; child < tree_.nodes[parent].end;
                 child = tree_.nodes[child].end) {
                if (child != inside && !dropped(child)) {
                    dropped_[child] = DropReason::OUTSIDE_REGION;
                }
            }
            inside = parent;
        }
    }

    // Adds each product or article description of the JSON-LD blocks that the text lacks: fewer than
    // DESCRIPTION_SHOWN_SHARE of its words occur in the text so far.
    void add_json_ld(std::string& text, TextForm form) const {
        std::unordered_set<std::string> known;
        bool known_read = false;  // most pages describe nothing, and reading the text's words costs
        std::size_t offered = 0;
        for (const std::string& block : tree_.json_ld) {
            for (const std::string& description : json_ld_descriptions(block)) {
                if (++offered > MAX_DESCRIPTIONS) {
                    return;
                }
                if (!known_read) {
                    add_words(text, known);
                    known_read = true;
                }
                // A description may hold markup and character references; it reads as a page of its own.
                const ContentTree described = build_content_tree(description);
                const std::string plain =
                    block_text(described, 0, std::vector<DropReason>(described.nodes.size()), false);
                std::unordered_set<std::string> wanted;
                add_words(plain, wanted);
                std::size_t found = 0;
                for (const std::string& word : wanted) {
                    found += known.count(word);
                }
                if (wanted.empty() || static_cast<double>(found) >=
                                          DESCRIPTION_SHOWN_SHARE * static_cast<double>(wanted.size())) {
                    continue;
                }
                if (!text.empty()) {
                    text += "\n\n";
                }
                text += form == TextForm::PLAIN
                            ? plain
                            : block_text(described, 0, std::vector<DropReason>(described.nodes.size()), false,
                                         nullptr, form);
                known.merge(wanted);
            }
        }
    }

    // Adds the lower-cased words of `text` to `words`: runs of ASCII letters and digits, and of
    // characters beyond ASCII.
    static void add_words(std::string_view text, std::unordered_set<std::string>& words) {
        std::string word;
        for (std::size_t pos = 0; pos <= text.size(); ++pos) {
            const char c = pos < text.size() ? text[pos] : ' ';
            const bool part = static_cast<unsigned char>(c) >= 0x80 || (c >= '0' && c <= '9') ||
                              (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (part) {
                word += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            } else if (!word.empty()) {
                words.insert(std::move(word));
                word.clear();
            }
        }
    }

    ContentTree tree_;
    std::vector<DropReason> dropped_;                // per node: why it goes with its subtree, or NONE
    std::vector<std::uint32_t> visible_characters_;  // per text node
    std::vector<Counts> counts_;
    std::vector<bool> in_card_;  // nodes of a card of a grid, whose links are content
    std::uint32_t region_ = 0;   // the main region: the element whose subtree is written
};

}  // namespace

std::string main_content_text(std::string_view markup, TextForm form) {
    return main_content_text(build_content_tree(markup), form);
}

std::string main_content_text(ContentTree tree, TextForm form) {
    return MainContent(std::move(tree)).text(form);
}

MainContentWithDrops main_content_with_drops(std::string_view markup, TextForm form) {
    const MainContent main(build_content_tree(markup, ElementLabels::ON));
    MainContentWithDrops result;
    std::vector<std::string> repeats;
    result.text = main.text(form, &repeats);
    result.dropped = main.dropped_blocks();
    for (std::string& repeat : repeats) {
        result.dropped.push_back({DropReason::REPEATED_BLOCK, {}, std::move(repeat)});
    }
    return result;
}

}  // namespace vornquist
