#include "extraction/markup_bounds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libxml/chvalid.h>

#include "core/unicode.h"

namespace vornquist {

namespace {

constexpr std::size_t NONE = std::string_view::npos;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters of a tag or attribute name as libxml2's HTML parser reads them.
bool is_name_start(char c) {
    return is_letter(c) || c == '_' || c == ':' || c == '.';
}

bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9') || c == '-';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Elements that never hold content, so a start tag opens nothing.
bool is_void(std::string_view name) {
    static constexpr std::array<std::string_view, 14> NAMES = {
        "area", "base", "basefont", "br",      "col",  "embed", "frame",
        "hr",   "img",  "input",    "isindex", "link", "meta",  "param"};
    for (const std::string_view known : NAMES) {
        if (name == known) {
            return true;
        }
    }
    return false;
}

// The attributes that the image and link readers of extraction and the mapper take: image sources, their
// alt text, and links. Each one's first occurrence survives the attribute bound.
constexpr std::array<std::string_view, 9> READ_ATTRIBUTES = {"alt",           "data-image", "data-lazy-src",
                                                             "data-original", "data-src",   "data-srcset",
                                                             "href",          "src",        "srcset"};

// The place of a (not yet lower-cased) attribute name in READ_ATTRIBUTES, or NONE.
std::size_t read_attribute(std::string_view name) {
    const char first = name.empty() ? '\0' : lower(name.front());
    if (name.size() < 3 || name.size() > 13 ||
        (first != 'a' && first != 'd' && first != 'h' && first != 's')) {
        return NONE;
    }
    for (std::size_t i = 0; i < READ_ATTRIBUTES.size(); ++i) {
        const std::string_view known = READ_ATTRIBUTES[i];
        bool same = known.size() == name.size();
        for (std::size_t j = 0; same && j < name.size(); ++j) {
            same = lower(name[j]) == known[j];
        }
        if (same) {
            return i;
        }
    }
    return NONE;
}

bool is_raw_text(std::string_view name) {
    return name == "script" || name == "style";
}

// The elements for which the parser opens a head when nothing but html is open yet.
bool opens_head(std::string_view name) {
    return name == "base" || name == "link" || name == "meta" || name == "script" || name == "style" ||
           name == "title";
}

// The elements that the parser places without opening a body first: the document's own, the head's and
// the frames'.
bool opens_no_body(std::string_view name) {
    static constexpr std::array<std::string_view, 12> NAMES = {"base",     "body",   "frame", "frameset",
                                                               "head",     "html",   "link",  "meta",
                                                               "noframes", "script", "style", "title"};
    return std::find(NAMES.begin(), NAMES.end(), name) != NAMES.end();
}

// How strongly an open element resists an end tag of another name: an end tag closes the elements
// above its own one only when none of them ranks higher than it does; otherwise it closes nothing.
int end_priority(std::string_view name) {
    if (name == "div") {
        return 150;
    }
    if (name == "td" || name == "th") {
        return 160;
    }
    if (name == "tr") {
        return 170;
    }
    if (name == "thead" || name == "tbody" || name == "tfoot") {
        return 180;
    }
    if (name == "table") {
        return 190;
    }
    if (name == "head" || name == "body") {
        return 200;
    }
    if (name == "html") {
        return 220;
    }
    return 100;
}

constexpr std::array<int, 8> PRIORITIES = {100, 150, 160, 170, 180, 190, 200, 220};

std::size_t priority_level(int priority) {
    std::size_t level = 0;
    while (PRIORITIES[level] != priority) {
        ++level;
    }
    return level;
}

// The elements of the body that close a head, the parser's own or the markup's; any other element goes
// into that head.
bool closes_head(std::string_view name) {
    static constexpr std::array<std::string_view, 59> NAMES = {
        "a",       "abbr",   "address", "area",     "b",    "basefont", "bdo",    "big",   "blockquote",
        "br",      "center", "cite",    "code",     "col",  "dd",       "dfn",    "dir",   "div",
        "dl",      "dt",     "em",      "fieldset", "font", "form",     "frame",  "h1",    "h2",
        "h3",      "h4",     "h5",      "h6",       "hr",   "i",        "iframe", "img",   "input",
        "isindex", "kbd",    "li",      "map",      "menu", "ol",       "p",      "param", "pre",
        "q",       "s",      "samp",    "small",    "span", "strike",   "strong", "sub",   "sup",
        "table",   "tt",     "u",       "ul",       "var"};
    return name == "xmp" || std::find(NAMES.begin(), NAMES.end(), name) != NAMES.end();
}

// The start tags that end an open element before they open their own, as libxml2's HTML parser pairs
// them (read off the parser by starting each element inside each other one; a unit test holds every
// pair against the parser that the program links): each row names the open element, then the start
// tags, each with a blank on either side. Sorted by the open element, for a binary search. The pairs
// look odd in places ("ul" ends at "ol", "dd" at "dt" but not at "dd"), but they are what the parser
// does, and the bounds must follow it.
struct ImpliedEnds {
    std::string_view open;
    std::string_view openings;
};

constexpr ImpliedEnds IMPLIED_ENDS[] = {
    {"a", " a fieldset table td th "},
    {"address", " dd dl dt form li ul "},
    {"b", " center p td th "},
    {"big", " p "},
    {"caption", " col colgroup tbody tfoot thead tr "},
    {"colgroup", " colgroup tbody tfoot thead tr "},
    {"dd", " dt "},
    {"dir", " dd dl dt form ul "},
    {"dl", " form li "},
    {"dt", " dd dl "},
    {"font", " center td th "},
    {"form", " form "},
    {"h1", " fieldset form li p table "},
    {"h2", " fieldset form li p table "},
    {"h3", " fieldset form li p table "},
    {"h4", " fieldset form li p table "},
    {"h5", " fieldset form li p table "},
    {"h6", " fieldset form li p table "},
    {"i", " center p td th "},
    {"legend", " fieldset "},
    {"li", " li "},
    {"listing", " dd dl dt fieldset form li table ul "},
    {"menu", " dd dl dt form ul "},
    {"ol", " form ul "},
    {"option", " optgroup option "},
    {"p",
     " address blockquote body caption center col colgroup dd dir div dl dt fieldset form frameset h1 h2 h3 "
     "h4 h5 h6 head hr li listing menu ol p pre table tbody td tfoot th title tr ul xmp "},
    {"pre", " dd dl dt fieldset form li table ul "},
    {"s", " p "},
    {"small", " p "},
    {"span", " td th "},
    {"strike", " p "},
    {"tbody", " tbody tfoot "},
    {"td", " tbody td tfoot th tr "},
    {"tfoot", " tbody "},
    {"th", " tbody td tfoot th tr "},
    {"thead", " tbody tfoot "},
    {"title", " body frameset "},
    {"tr", " tbody tfoot tr "},
    {"tt", " p "},
    {"u", " p td th "},
    {"ul", " address form menu ol pre "},
    {"xmp", " dd dl dt fieldset form li table ul "},
};

constexpr bool by_open(const ImpliedEnds& row, std::string_view name) {
    return row.open < name;
}

static_assert(std::is_sorted(std::begin(IMPLIED_ENDS), std::end(IMPLIED_ENDS),
                             [](const ImpliedEnds& a, const ImpliedEnds& b) { return a.open < b.open; }));

// The start tags that close an open element of this name first, as a list parted by blanks; empty when
// none does.
std::string_view implied_ends(std::string_view name) {
    const auto* row = std::lower_bound(std::begin(IMPLIED_ENDS), std::end(IMPLIED_ENDS), name, by_open);
    return row != std::end(IMPLIED_ENDS) && row->open == name ? row->openings : std::string_view();
}

// Whether `opening` is one of `openings`, a list parted by blanks.
bool listed(std::string_view opening, std::string_view openings) {
    for (std::size_t at = openings.find(opening); at != NONE; at = openings.find(opening, at + 1)) {
        if (openings[at - 1] == ' ' && openings[at + opening.size()] == ' ') {
            return true;
        }
    }
    return false;
}

// Bytes [from, to) of the markup are replaced by `text`.
struct Edit {
    std::size_t from;
    std::size_t to;
    std::string_view text;
};

// Counts the attributes of one start tag and cuts away those beyond MAX_ATTRIBUTES, except the first
// of each attribute that this program reads. Neighbouring surplus attributes make one cut.
class AttributeBound {
public:
    // The next attribute starts at `start`; `read` is its place in READ_ATTRIBUTES, or NONE.
    void add(std::size_t start, std::size_t read) {
        const unsigned bit = read == NONE ? 0 : 1u << read;
        if (++count_ > MAX_ATTRIBUTES) {
            if (bit != 0 && (read_seen_ & bit) == 0) {
                end_cut(start);
            } else if (cut_from_ == NONE) {
                cut_from_ = start;
            }
        }
        read_seen_ |= bit;
    }

    // The cuts, the last one ending at `tag_close`, where the attributes end.
    std::vector<Edit> cuts(std::size_t tag_close) && {
        end_cut(tag_close);
        return std::move(cuts_);
    }

private:
    void end_cut(std::size_t at) {
        if (cut_from_ != NONE) {
            cuts_.push_back({cut_from_, at, {}});
            cut_from_ = NONE;
        }
    }

    std::size_t count_ = 0;
    unsigned read_seen_ = 0;       // which of READ_ATTRIBUTES the element has had so far
    std::size_t cut_from_ = NONE;  // where the cut under way starts
    std::vector<Edit> cuts_;
};

// A start tag with its attributes read.
struct StartTag {
    std::size_t close = NONE;  // the tag's ">" or "/>"; NONE when the markup ends inside the tag
    std::size_t end = 0;       // just after the tag
    bool self_closed = false;
    std::vector<Edit> surplus;  // the attributes beyond the bound, as cuts
};

// One pass over the markup that keeps a model of the parser's stack of open elements. Every step costs
// constant time (amortised): each name knows where it is open, and each priority where its topmost
// element stands, so no step ever walks the stack.
class Bounder {
    static constexpr std::size_t MIN_SWEEP = 4096;

public:
    explicit Bounder(std::string_view markup) : in_(markup) {}

    // The changes to make, in order.
    std::vector<Edit> run() {
        std::size_t pos = 0;
        const std::size_t size = in_.size();
        while (pos < size) {
            const void* found = std::memchr(in_.data() + pos, '<', size - pos);
            const std::size_t text_end =
                found == nullptr ? size
                                 : static_cast<std::size_t>(static_cast<const char*>(found) - in_.data());
            if (implied_ == Implied::nothing) {
                text(pos, text_end);
            }
            if (found == nullptr) {
                break;
            }
            pos = text_end;
            const char next = pos + 1 < size ? in_[pos + 1] : '\0';
            if (next == '!' && in_.substr(pos + 2, 2) == "--") {
                pos = after(in_.find("-->", pos + 4), 3);
            } else if ((next == '!' && names_doctype(pos + 2)) || (next == '?' && names_target(pos + 2))) {
                pos = after(in_.find('>', pos + 2), 1);
            } else if (next == '?') {
                pos += 2;  // no processing instruction: the parser drops the "<?" and reads on
            } else if (next == '/') {
                pos = end_tag(pos);
            } else if (is_letter(next)) {
                // Only a letter starts a tag: "<_" and "<:" are text (though "</_" ends a tag).
                pos = start_tag(pos);
            } else {
                ++pos;
            }
        }
        return std::move(edits_);
    }

private:
    struct Name {
        const std::string* text = nullptr;  // the key it is stored under
        std::size_t level = 0;
        bool is_head = false;
        std::string_view ended_by;         // the start tags that close it first (the head's aside)
        std::vector<std::size_t> open_at;  // its places on the stack, lowest first
    };

    // Whether a start tag `opening` implicitly closes the open element `open` first.
    static bool ends_at(const Name& open, std::string_view opening) {
        return open.is_head ? closes_head(opening) : !open.ended_by.empty() && listed(opening, open.ended_by);
    }

    // Whether a document type declaration starts at `pos`, after its "<!". Any other "<!" is text to
    // the parser, tags after it included.
    bool names_doctype(std::size_t pos) const {
        constexpr std::string_view DOCTYPE = "doctype";
        if (in_.size() - pos < DOCTYPE.size()) {
            return false;
        }
        for (std::size_t i = 0; i < DOCTYPE.size(); ++i) {
            if (lower(in_[pos + i]) != DOCTYPE[i]) {
                return false;
            }
        }
        return true;
    }

    // Whether a processing instruction's target starts at `pos`, after its "<?": a name, which starts
    // with a letter of any script, "_" or ":".
    bool names_target(std::size_t pos) const {
        if (pos >= in_.size()) {
            return false;
        }
        const char first = in_[pos];
        if (is_letter(first) || first == '_' || first == ':') {
            return true;
        }
        if (static_cast<unsigned char>(first) < 0x80) {
            return false;
        }
        const char32_t c = unicode::next(in_, pos);
        return xmlIsBaseCharQ(c) || xmlIsIdeographicQ(c);
    }

    std::size_t after(std::size_t found, std::size_t length) const {
        return found == NONE ? in_.size() : found + length;
    }

    std::size_t read_name(std::size_t pos) {
        name_.clear();
        while (pos < in_.size() && is_name_char(in_[pos])) {
            name_ += lower(in_[pos++]);
        }
        return pos;
    }

    std::size_t skip_blanks(std::size_t pos) const {
        while (pos < in_.size() && is_blank(in_[pos])) {
            ++pos;
        }
        return pos;
    }

    bool tag_ends_at(std::size_t pos) const {
        return in_[pos] == '>' || (in_[pos] == '/' && pos + 1 < in_.size() && in_[pos + 1] == '>');
    }

    bool is_open(const std::string& name) const {
        const auto found = names_.find(name);
        return found != names_.end() && !found->second.open_at.empty();
    }

    void push(const std::string& name) {
        if (names_.size() >= sweep_at_) {
            // Names of elements long closed would otherwise pile up on a page of endless made-up tags.
            std::erase_if(names_, [](const auto& entry) { return entry.second.open_at.empty(); });
            sweep_at_ = std::max(MIN_SWEEP, 2 * names_.size());
        }
        const auto [entry, added] = names_.try_emplace(name);
        Name& pushed = entry->second;
        if (added) {
            pushed.text = &entry->first;
            pushed.level = priority_level(end_priority(name));
            pushed.is_head = name == "head";
            pushed.ended_by = implied_ends(name);
        }
        pushed.open_at.push_back(stack_.size());
        levels_[pushed.level].push_back(stack_.size());
        stack_.push_back(&pushed);
    }

    void pop() {
        Name& top = *stack_.back();
        top.open_at.pop_back();
        levels_[top.level].pop_back();
        stack_.pop_back();
    }

    // Whether an element above `place` ranks higher than an end tag of `level`.
    bool blocked(std::size_t place, std::size_t level) const {
        for (std::size_t higher = level + 1; higher < levels_.size(); ++higher) {
            if (!levels_[higher].empty() && levels_[higher].back() > place) {
                return true;
            }
        }
        return false;
    }

    std::size_t start_tag(std::size_t start) {
        const StartTag tag = scan_attributes(read_name(start + 1));
        return place_element(start, tag);
    }

    // Reads the attributes of a start tag, from just after its name to the end of the tag.
    StartTag scan_attributes(std::size_t pos) const {
        StartTag tag;
        AttributeBound bound;
        while (true) {
            pos = skip_blanks(pos);
            if (pos >= in_.size()) {
                break;
            }
            if (tag_ends_at(pos)) {
                tag.close = pos;
                tag.self_closed = in_[pos] == '/';
                pos += tag.self_closed ? 2 : 1;
                break;
            }
            if (!is_name_start(in_[pos])) {
                // A bogus attribute runs to the next blank or the end of the tag.
                while (pos < in_.size() && !is_blank(in_[pos]) && !tag_ends_at(pos)) {
                    ++pos;
                }
                continue;
            }
            const std::size_t attribute_start = pos;
            while (pos < in_.size() && is_name_char(in_[pos])) {
                ++pos;
            }
            bound.add(attribute_start, read_attribute(in_.substr(attribute_start, pos - attribute_start)));
            pos = value_end(skip_blanks(pos));
        }
        tag.end = pos;
        tag.surplus = std::move(bound).cuts(tag.close == NONE ? in_.size() : tag.close);
        return tag;
    }

    // Where an attribute's "=value" part ends, when it has one at `pos`; otherwise `pos`.
    std::size_t value_end(std::size_t pos) const {
        if (pos >= in_.size() || in_[pos] != '=') {
            return pos;
        }
        pos = skip_blanks(pos + 1);
        if (pos < in_.size() && (in_[pos] == '"' || in_[pos] == '\'')) {
            return after(in_.find(in_[pos], pos + 1), 1);
        }
        while (pos < in_.size() && !is_blank(in_[pos]) && in_[pos] != '>') {
            ++pos;
        }
        return pos;
    }

    // The start tag `name_` at `start` meets the stack: the elements it implicitly closes go, and it
    // opens an element unless it is void, self-closed, too deep or out of place (a second body, say).
    std::size_t place_element(std::size_t start, const StartTag& tag) {
        const std::string& name = name_;  // read_name is not called again for this tag
        const bool body_open = is_open("body") || parser_body_;
        const bool at_top = stack_.empty() || (stack_.size() == 1 && *stack_.back()->text == "html");
        // The parser's stack holds nothing (and then it opens html first), or the html element alone.
        const bool parser_empty = stack_.empty() && !parser_html_;
        const bool parser_html_only =
            implied_ == Implied::nothing && !implied_head_ && (stack_.empty() ? parser_html_ : at_top);
        // The end tags of what the tag closes, in case the tag itself goes.
        std::string closed;
        while (!stack_.empty() && ends_at(*stack_.back(), name)) {
            closed += "</" + *stack_.back()->text + ">";
            pop();
        }
        if (implied_ == Implied::paragraph && stack_.size() == paragraph_place_ &&
            listed(name, implied_ends("p"))) {
            closed += "</p>";
            implied_ = parser_body_ ? Implied::body : Implied::nothing;
        } else if (implied_ == Implied::nothing && !opens_no_body(name)) {
            if (implied_head_ && stack_.empty() && closes_head(name)) {
                implied_head_ = false;
            }
            if (!implied_head_ && open_parser_body()) {
                implied_ = Implied::body;
            }
        } else if (implied_ == Implied::nothing && at_top && !implied_head_ && opens_head(name)) {
            implied_head_ = true;
        }
        if (stack_.empty() && name != "html") {
            parser_html_ = true;
        }
        if (name == "body" && !body_open) {
            body_seen_ = true;
        }
        if ((name == "body" && body_open) || (name == "html" && !parser_empty) ||
            (name == "head" && !parser_empty && !parser_html_only)) {
            // A second body, an html element inside another and a head out of place are dropped by the
            // parser too, which then passes over one later end tag of html, body or head; that end tag
            // goes here instead. What the tag closed is closed all the same.
            if (drop(start, tag.end, std::move(closed))) {
                dropped_starts_.push_back(edits_.size() - 1);
            } else {
                ++kept_starts_;
            }
            ++ignored_closers_;
            return tag.end;
        }
        const bool opens = !tag.self_closed && !is_void(name);
        const bool too_deep = opens && stack_.size() >= MAX_DEPTH && !is_raw_text(name);
        if (too_deep && tag.close == NONE) {
            // Too deep, and the markup ends inside the tag: all of it goes, surplus attributes included.
            edits_.push_back({start, tag.end, {}});
            return tag.end;
        }
        edits_.insert(edits_.end(), tag.surplus.begin(), tag.surplus.end());
        if (too_deep) {
            // The element closes itself at once, so its attributes (a link, an image) stay and its
            // content follows it instead of sitting inside it. The blank keeps an unquoted value from
            // taking the slash.
            edits_.push_back({tag.close, tag.close, " /"});
            return tag.end;
        }
        if (!opens) {
            return tag.end;
        }
        push(name);
        return is_raw_text(name) ? raw_text_from(tag.end) : tag.end;
    }

    // Where the text of the script or style on top of the stack, which goes on at `pos`, gives way to
    // markup again. The parser reads an end tag right where the text starts or goes on as an end tag of
    // any element (`<script></div>` closes the div, and the script with it); after that, the text runs
    // to the next "</script" (or "</style").
    std::size_t raw_text_from(std::size_t pos) {
        raw_text_end_ = in_.compare(pos, 2, "</") == 0 ? pos : raw_text_end(pos, *stack_.back()->text);
        return raw_text_end_;
    }

    // Script and style content is not markup: it runs to the first "</script" (or "</style") in any
    // letter case.
    std::size_t raw_text_end(std::size_t pos, const std::string& name) const {
        while (true) {
            pos = in_.find("</", pos);
            if (pos == NONE) {
                return in_.size();
            }
            bool same = pos + 2 + name.size() <= in_.size();
            for (std::size_t i = 0; same && i < name.size(); ++i) {
                same = lower(in_[pos + 2 + i]) == name[i];
            }
            if (same) {
                return pos;
            }
            pos += 2;
        }
    }

    std::size_t end_tag(std::size_t start) {
        const std::size_t depth = stack_.size();
        const bool ends_raw_text = start == raw_text_end_;
        const std::size_t end = close_elements(start);
        // The tag left the script or style open ("</scripts>" or "</b>" closes nothing), and the parser
        // reads on in it.
        return ends_raw_text && stack_.size() == depth && end < in_.size() ? raw_text_from(end) : end;
    }

    // The elements that an end tag closes: none, when the parser would pass over the tag.
    std::size_t close_elements(std::size_t start) {
        if (start + 2 >= in_.size() || !is_name_start(in_[start + 2])) {
            return start + 2;  // not an end tag; the parser reads the rest as text
        }
        read_name(start + 2);
        const std::size_t close = in_.find('>', start + 2);
        if (close == NONE) {
            return in_.size();  // the markup ends inside the tag, which the parser reads its own way
        }
        if (start == raw_text_end_ && !is_open(name_)) {
            // It ends the text of a script or style whose name it only begins with ("</scripts>"), or
            // stands where that text starts, and the parser passes over it.
            return close + 1;
        }
        const std::size_t end = close + 1;
        if (ignored_closers_ > 0 && (name_ == "html" || name_ == "body" || name_ == "head")) {
            // The parser counts the start tags it dropped and passes over as many of these end tags: a
            // start tag that stayed keeps its end tag, and an end tag that has to stay brings back a
            // start tag that went.
            --ignored_closers_;
            if (kept_starts_ > 0) {
                --kept_starts_;
            } else if (!drop(start, end)) {
                Edit& restored = edits_[dropped_starts_.back()];
                restored.from = restored.to;
                restored.text = {};
                dropped_starts_.pop_back();
            } else {
                dropped_starts_.pop_back();
            }
            return end;
        }
        const auto known = names_.find(name_);
        if (known == names_.end() || known->second.open_at.empty()) {
            if (name_ == "html" || name_ == "body" || name_ == "head") {
                close_implied(name_);
                return end;
            }
            if (closes_implied_paragraph()) {
                return end;
            }
            drop(start, end);  // closes nothing: no such element is open
            return end;
        }
        const Name& closing = known->second;
        const std::size_t place = closing.open_at.back();
        if (blocked(place, closing.level)) {
            drop(start, end);  // closes nothing: a higher-ranking element stands above
            return end;
        }
        while (stack_.size() > place) {
            pop();
        }
        // Past the end of the markup's body (or html) the parser is back outside every body, unless
        // it opened a paragraph before them, which stays open.
        if ((name_ == "html" || name_ == "body") && implied_ != Implied::paragraph) {
            implied_ = Implied::nothing;
        }
        return end;
    }

    // Text outside every element of the body makes the parser open a paragraph of its own (and html and
    // body around it), which an end tag "p" closes later; markup that opens no such elements itself
    // still has one.
    void text(std::size_t from, std::size_t to) {
        if (!stack_.empty() && *stack_.back()->text != "html" && *stack_.back()->text != "head") {
            return;
        }
        for (std::size_t i = from; i < to; ++i) {
            // Blanks make no paragraph, nor do the control characters that the parser drops.
            if (static_cast<unsigned char>(in_[i]) > ' ') {
                if (!stack_.empty() && *stack_.back()->text == "head") {
                    pop();  // the paragraph closes the head first
                }
                if (stack_.empty()) {
                    parser_html_ = true;
                }
                open_parser_body();
                implied_ = Implied::paragraph;
                implied_head_ = false;
                paragraph_place_ = stack_.size();
                return;
            }
        }
    }

    // The parser opens a body by itself only when none has been opened yet and no head is open.
    bool open_parser_body() {
        if (body_seen_ || implied_head_ || is_open("head")) {
            return false;
        }
        body_seen_ = true;
        parser_body_ = true;
        return true;
    }

    // Whether an element at or above `place` ranks higher than an end tag of `level`.
    bool blocked_from(std::size_t place, std::size_t level) const {
        return place == 0 ? std::any_of(levels_.begin() + static_cast<std::ptrdiff_t>(level) + 1,
                                        levels_.end(), [](const auto& places) { return !places.empty(); })
                          : blocked(place - 1, level);
    }

    // An end tag "p" that closes no paragraph of the markup's own may close the one the parser opened
    // for text: then it stays, and the elements opened inside that paragraph close with it.
    bool closes_implied_paragraph() {
        if (name_ != "p" || implied_ != Implied::paragraph ||
            blocked_from(paragraph_place_, priority_level(end_priority("p")))) {
            return false;
        }
        while (stack_.size() > paragraph_place_) {
            pop();
        }
        implied_ = parser_body_ ? Implied::body : Implied::nothing;
        return true;
    }

    // Drops a tag that the parser would pass over anyway, unless a "<" (or "</") stands just before it:
    // the parser reads that as text, and next to what follows the tag it could start a tag of its own.
    // A tag that only blanks precede stays as well: the parser skips blanks at the start of the
    // document, and without the tag it would skip those that follow it too. Kept, the tag is passed over
    // all the same. With `instead`, the tag is replaced by that text. Returns whether it goes.
    bool drop(std::size_t start, std::size_t end, std::string instead = {}) {
        if (!droppable(start)) {
            return false;
        }
        if (instead.empty()) {
            edits_.push_back({start, end, {}});
        } else {
            edits_.push_back({start, end, inserted_.emplace_back(std::move(instead))});
        }
        return true;
    }

    bool droppable(std::size_t start) const {
        return !(start > 0 && (in_[start - 1] == '<' || in_[start - 1] == '/')) &&
               in_.find_first_not_of(" \t\r\n") < start;
    }

    // An end tag of html, body or head that no start tag in the markup opened. The parser opens html
    // and body itself when content comes without them (and head for a script, style or the like
    // before any content), so the tag may well close one of those: it stays. One of html or body closes
    // everything inside it, and after it the parser opens them anew; the elements of the markup that
    // were open are closed all the same.
    void close_implied(const std::string& name) {
        if (name == "head") {
            if (implied_head_) {
                implied_head_ = false;
                while (!stack_.empty() && *stack_.back()->text != "html") {
                    pop();
                }
            }
            return;
        }
        // Without such an element of the parser's own the tag closes nothing.
        if ((name == "body" && !parser_body_) || (name == "html" && !parser_html_)) {
            return;
        }
        while (!stack_.empty() && (name == "html" || *stack_.back()->text != "html")) {
            pop();
        }
        implied_ = Implied::nothing;
        implied_head_ = false;
        parser_body_ = false;
        parser_html_ = parser_html_ && name != "html";
    }

    std::string_view in_;
    std::string name_;
    // Every name that is open, and a few closed since the last sweep. References into the map stay
    // valid as it grows, so the stack can point at its entries.
    std::unordered_map<std::string, Name> names_;
    std::size_t sweep_at_ = MIN_SWEEP;
    std::vector<Name*> stack_;                                        // bottom first
    std::array<std::vector<std::size_t>, PRIORITIES.size()> levels_;  // places, per priority
    std::size_t ignored_closers_ = 0;
    std::size_t raw_text_end_ = NONE;          // where the last script or style ended
    std::size_t kept_starts_ = 0;              // dropped by the parser, kept here
    std::vector<std::size_t> dropped_starts_;  // dropped here: their edits
    // What the parser has opened by itself that the markup may close: nothing yet (or no longer), a
    // body, or a paragraph for text, which sits at paragraph_place_ of the stack.
    enum class Implied { nothing, body, paragraph };
    Implied implied_ = Implied::nothing;
    std::size_t paragraph_place_ = 0;
    bool implied_head_ = false;         // a head the parser opened for a script, style or the like
    bool parser_html_ = false;          // an html element the parser opened itself, not the markup
    bool parser_body_ = false;          // a body the parser opened itself
    bool body_seen_ = false;            // a body has been opened: the parser never opens one by itself again
    std::deque<std::string> inserted_;  // the texts of edits that insert any

    std::vector<Edit> edits_;
};

}  // namespace

std::string_view bound_markup(std::string_view markup, std::string& storage) {
    // The bounder holds the texts that its edits insert.
    Bounder bounder(markup);
    const std::vector<Edit> edits = bounder.run();
    if (edits.empty()) {
        return markup;
    }
    std::string bounded;
    bounded.reserve(markup.size() + 2 * edits.size());
    std::size_t kept_from = 0;
    for (const Edit& edit : edits) {
        // An edit that overlaps or precedes the one before would silently garble the page.
        if (edit.from < kept_from || edit.to < edit.from) {
            throw std::logic_error("Markup bounds produced overlapping edits at byte " +
                                   std::to_string(edit.from));
        }
        bounded.append(markup.substr(kept_from, edit.from - kept_from));
        bounded.append(edit.text);
        kept_from = edit.to;
    }
    bounded.append(markup.substr(kept_from));
    storage = std::move(bounded);
    return storage;
}

}  // namespace vornquist
