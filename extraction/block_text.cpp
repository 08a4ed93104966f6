#include "extraction/block_text.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <unordered_set>

#include "core/unicode.h"
#include "extraction/trimmed_text.h"

namespace vornquist {

namespace {

// Markdown has six levels of heading, and the document's title takes the first.
constexpr std::size_t MAX_HEADING_MARKS = 6;

// The fence of a code block has at least this many backticks.
constexpr std::size_t MIN_FENCE_LENGTH = 3;

// No node: the heading or term being written, when there is none.
constexpr std::uint32_t NO_NODE = std::numeric_limits<std::uint32_t>::max();

bool is_ascii_alphanumeric(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Calls `visit` with each part of `text` between separators, and whether it is the first part.
template <typename Visit>
void for_each_part(std::string_view text, char separator, Visit&& visit) {
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find(separator, begin);
        end = end == std::string_view::npos ? text.size() : end;
        visit(text.substr(begin, end - begin), begin == 0);
        begin = end + 1;
    }
}

// Whether each node of the subtree of `top` holds a table below it, by its place after `top`: a row
// that does is page layout, not a row of data, and its cells are read as containers.
std::vector<bool> holds_table(const ContentTree& tree, std::uint32_t top) {
    const std::uint32_t end = tree.nodes[top].end;
    std::vector<bool> holds(end - top, false);
    for (std::uint32_t i = end; i-- > top + 1;) {
        const ContentNode& node = tree.nodes[i];
        if (holds[i - top] || (!node.is_text && node.layout == Layout::TABLE)) {
            holds[node.parent - top] = true;
        }
    }
    return holds;
}

// A list item or a quote, as the Markdown blocks inside it are written.
struct Container {
    std::uint32_t node = 0;
    std::string marker;        // in front of its first line: "- ", "1. ", "> "
    std::string continuation;  // in front of every later line: blanks as wide as the marker, or "> "
    bool quote = false;
    bool marker_written = false;
};

struct OpenList {
    std::uint32_t node = 0;
    bool numbered = false;
    std::uint32_t items = 0;
};

class BlockWriter {
public:
    BlockWriter(const ContentTree& tree, std::uint32_t top, bool drop_repeats,
                std::vector<std::string>* repeats, TextForm form)
        : tree_(tree),
          top_(top),
          holds_table_(holds_table(tree, top)),
          drop_repeats_(drop_repeats),
          repeats_(repeats),
          markdown_(form == TextForm::MARKDOWN) {}

    void write(const std::vector<DropReason>& dropped) {
        // The open elements as (node, end of its subtree); an element is left when the walk reaches
        // its end.
        std::vector<std::uint32_t> open;
        const std::uint32_t end = tree_.nodes[top_].end;
        for (std::uint32_t i = top_; i < end; ++i) {
            while (!open.empty() && tree_.nodes[open.back()].end <= i) {
                leave(open.back());
                open.pop_back();
            }
            const ContentNode& node = tree_.nodes[i];
            if (i != top_ && dropped[i] != DropReason::NONE) {
                i = node.end - 1;
                continue;
            }
            if (node.is_text) {
                add_text(tree_.text_of(node));
                continue;
            }
            enter(i);
            open.push_back(i);
        }
        while (!open.empty()) {
            leave(open.back());
            open.pop_back();
        }
        flush();
        end_table();
    }

    std::string take() { return std::move(out_); }

private:
    void enter(std::uint32_t index) {
        const ContentNode& node = tree_.nodes[index];
        if (node.mark == Mark::BULLET_LIST || node.mark == Mark::NUMBERED_LIST) {
            lists_.push_back({index, node.mark == Mark::NUMBERED_LIST});
        }
        switch (node.layout) {
            case Layout::INLINE:
                return;
            case Layout::BREAK:
                line_break();
                return;
            case Layout::ROW:
                if (row_depth_ == 0 && !holds_table_[index - top_]) {
                    flush();
                    row_depth_ = 1;
                    cells_.clear();
                    return;
                }
                break;
            case Layout::CELL:
                if (row_depth_ > 0) {
                    cells_.push_back(std::move(line_));
                    line_.clear();
                    space_pending_ = false;
                    ++row_depth_;
                    return;
                }
                break;
            case Layout::ITEM:
                flush();
                if (row_depth_ == 0) {
                    open_item(index);
                }
                break;
            case Layout::PRE:
                if (pre_depth_++ == 0) {
                    language_ = language_of(index);
                }
                break;
            case Layout::QUOTE:
                if (markdown_ && row_depth_ == 0) {
                    flush();
                    open_container({index, "> ", "> ", true});
                }
                break;
            case Layout::HEADING:
                if (markdown_ && row_depth_ == 0 && heading_node_ == NO_NODE) {
                    flush();
                    heading_node_ = index;
                    heading_level_ = node.heading_level;
                }
                break;
            default:
                break;
        }
        if (markdown_ && node.mark == Mark::TERM && row_depth_ == 0 && term_node_ == NO_NODE) {
            flush();
            term_node_ = index;
        }
        if (row_depth_ > 0) {
            ++row_depth_;
            space_pending_ = !line_.empty();
            return;
        }
        flush();
    }

    void leave(std::uint32_t index) {
        const ContentNode& node = tree_.nodes[index];
        if (!lists_.empty() && lists_.back().node == index) {
            lists_.pop_back();
        }
        if (node.layout == Layout::INLINE || node.layout == Layout::BREAK) {
            return;
        }
        if (node.layout == Layout::PRE) {
            --pre_depth_;
        }
        if (row_depth_ > 0) {
            --row_depth_;
            if (row_depth_ == 0) {
                finish_row();
            } else {
                space_pending_ = !line_.empty();
            }
            return;
        }
        flush();
        if (!containers_.empty() && containers_.back().node == index) {
            end_table();
            containers_.pop_back();
        }
        if (!markdown_) {
            return;
        }
        if (index == heading_node_) {
            heading_node_ = NO_NODE;
        }
        if (index == term_node_) {
            term_node_ = NO_NODE;
        }
        if (node.layout == Layout::TABLE && tree_.nodes[node.parent].layout != Layout::TABLE) {
            end_table();
        }
    }

    void line_break() {
        if (row_depth_ > 0) {
            space_pending_ = !line_.empty();
            return;
        }
        if (pre_depth_ > 0) {
            line_ += '\n';
            code_ = true;
        } else {
            break_pending_ = !line_.empty();
        }
        space_pending_ = false;
    }

    void add_text(std::string_view piece) {
        if (pre_depth_ > 0 && row_depth_ == 0) {
            // Kept as it is: the end of the block splits it at every kind of line boundary.
            line_ += piece;
            code_ = true;
            return;
        }
        std::size_t pos = 0;
        while (pos < piece.size()) {
            const unsigned char byte = static_cast<unsigned char>(piece[pos]);
            if (byte < 0x80) {
                ++pos;
                if (byte == ' ' || (byte >= '\t' && byte <= '\r')) {
                    space_pending_ = true;
                    continue;
                }
                append_pending_space(byte);
                line_ += static_cast<char>(byte);
                continue;
            }
            const std::size_t start = pos;
            const char32_t c = unicode::next(piece, pos);
            if (unicode::is_white_space(c)) {
                space_pending_ = true;
                continue;
            }
            append_pending_space(static_cast<unsigned char>(piece[start]));
            line_.append(piece.substr(start, pos - start));
        }
    }

    void append_pending_space(unsigned char next) {
        if (break_pending_) {
            // A break before a word in lower case wraps one sentence over lines of a fixed width;
            // before anything else (a capital, a number, a mark) it starts a new line.
            line_ += next >= 'a' && next <= 'z' ? ' ' : '\n';
            break_pending_ = false;
            space_pending_ = false;
            return;
        }
        if (space_pending_ && !line_.empty() && line_.back() != '\n') {
            line_ += ' ';
        }
        space_pending_ = false;
    }

    void finish_row() {
        cells_.push_back(std::move(line_));
        line_.clear();
        std::string row;
        for (const std::string& cell : cells_) {
            append_trimmed(row, cell, " | ");
        }
        if (markdown_) {
            space_pending_ = false;
            if (!row.empty() && keep(row)) {
                std::vector<std::string> cells;
                for (const std::string& cell : cells_) {
                    if (&cell == &cells_.front() && unicode::trim(cell).empty()) {
                        continue;  // white space between the row's start and its first cell
                    }
                    std::string escaped;
                    append_markdown_escaped(escaped, unicode::trim(cell), false);
                    cells.push_back(std::move(escaped));
                }
                table_rows_.push_back(std::move(cells));
            }
            cells_.clear();
            return;
        }
        cells_.clear();
        line_ = std::move(row);
        space_pending_ = false;
        flush();
    }

    // Whether a block is written: with drop_repeats_, not when an equal one was.
    bool keep(std::string& block) {
        if (!drop_repeats_ || seen_.insert(block).second) {
            return true;
        }
        if (repeats_ != nullptr) {
            repeats_->push_back(std::move(block));
        }
        return false;
    }

    // Ends the current block: its lines trimmed, empty ones dropped, the list item mark in front.
    void flush() {
        space_pending_ = false;
        break_pending_ = false;
        const bool code = std::exchange(code_, false);
        if (line_.empty()) {
            return;
        }
        std::string block;
        append_trimmed_lines(block, line_);
        // Code keeps the indentation of its lines in Markdown.
        std::string code_lines;
        if (markdown_ && code) {
            for (const std::string_view line : unicode::split_lines(line_)) {
                const std::string_view trimmed = unicode::trim(line);
                if (!trimmed.empty()) {
                    code_lines += code_lines.empty() ? "" : "\n";
                    code_lines += line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
                }
            }
        }
        line_.clear();
        if (block.empty()) {
            return;
        }
        if (!keep(block)) {
            return;  // the item's mark goes to its next block
        }
        if (markdown_ && code) {
            write_code(code_lines);
            return;
        }
        if (markdown_) {
            write_markdown(block);
            return;
        }
        if (!out_.empty()) {
            out_ += "\n\n";
        }
        // The first block of an item, or of items one inside another, has the one mark.
        bool first_of_item = false;
        for (Container& container : containers_) {
            first_of_item = first_of_item || !container.marker_written;
            container.marker_written = true;
        }
        out_ += first_of_item ? "- " : "";
        out_ += block;
    }

    // Preformatted text in a fence of more backticks than any run of them inside.
    void write_code(std::string_view lines) {
        end_table();
        std::size_t longest_run = 0;
        std::size_t run = 0;
        for (const char c : lines) {
            run = c == '`' ? run + 1 : 0;
            longest_run = std::max(longest_run, run);
        }
        const std::string fence(std::max(MIN_FENCE_LENGTH, longest_run + 1), '`');
        std::string markdown;
        markdown.reserve(lines.size() + 2 * fence.size() + language_.size() + 2);
        markdown += fence;
        markdown += language_;
        markdown += '\n';
        markdown += lines;
        markdown += '\n';
        markdown += fence;
        emit(markdown);
    }

    void write_markdown(std::string_view block) {
        end_table();
        std::string markdown;
        if (heading_node_ != NO_NODE) {
            markdown.assign(std::min<std::size_t>(heading_level_ + 1u, MAX_HEADING_MARKS), '#');
            markdown += ' ';
            // A heading is one line: a break inside it reads as a blank.
            std::string line(block);
            std::replace(line.begin(), line.end(), '\n', ' ');
            append_markdown_escaped(markdown, line, false);
            // Marks at the end after a blank would close the heading and be dropped.
            const std::size_t marks = markdown.find_last_not_of('#');
            if (marks + 1 < markdown.size() && markdown[marks] == ' ') {
                markdown.insert(marks + 1, 1, '\\');
            }
        } else {
            const bool term = term_node_ != NO_NODE;
            markdown += term ? "**" : "";
            for_each_part(block, '\n', [&](std::string_view line, bool first) {
                markdown += first ? "" : "\n";
                append_markdown_escaped(markdown, line, !(term && first));
            });
            markdown += term ? "**" : "";
        }
        emit(markdown);
    }

    // Writes the buffered rows of a table: the first row its header.
    void end_table() {
        if (table_rows_.empty()) {
            return;
        }
        std::size_t columns = 0;
        for (const std::vector<std::string>& row : table_rows_) {
            columns = std::max(columns, row.size());
        }
        std::string markdown;
        for (std::size_t r = 0; r < table_rows_.size(); ++r) {
            if (r > 0) {
                markdown += '\n';
            }
            markdown += '|';
            for (std::size_t c = 0; c < columns; ++c) {
                markdown += ' ';
                markdown += c < table_rows_[r].size() ? table_rows_[r][c] : std::string();
                markdown += " |";
            }
            if (r == 0) {
                markdown += "\n|";
                for (std::size_t c = 0; c < columns; ++c) {
                    markdown += " --- |";
                }
            }
        }
        table_rows_.clear();
        emit(markdown);
    }

    // Appends a Markdown block, each of its lines behind the marks of the items and quotes it is in.
    void emit(std::string_view markdown) {
        if (!out_.empty()) {
            // The empty line between two blocks of one quote is the quote's too: an empty line without
            // its mark would end the quote, and the next block would start a new one, where what the
            // items indent reads as code.
            out_ += '\n';
            std::string marks;
            std::size_t quoted = 0;  // the marks up to the innermost quote, without its last blank
            for (const Container& container : containers_) {
                if (!container.marker_written) {
                    break;
                }
                marks += container.continuation;
                quoted = container.quote ? marks.size() - 1 : quoted;
            }
            out_.append(marks, 0, quoted);
            out_ += '\n';
        }
        for_each_part(markdown, '\n', [&](std::string_view line, bool first) {
            out_ += first ? "" : "\n";
            for (Container& container : containers_) {
                out_ += container.marker_written ? container.continuation : container.marker;
                container.marker_written = true;
            }
            out_ += line;
        });
    }

    void open_item(std::uint32_t index) {
        std::string marker = "- ";
        if (!lists_.empty() && lists_.back().numbered) {
            marker = std::to_string(++lists_.back().items) + ". ";
        }
        std::string continuation(marker.size(), ' ');
        open_container({index, std::move(marker), std::move(continuation), false});
    }

    void open_container(Container container) {
        end_table();
        containers_.push_back(std::move(container));
    }

    std::string language_of(std::uint32_t node) const {
        const auto& languages = tree_.code_languages;
        const auto found = std::lower_bound(languages.begin(), languages.end(), node,
                                            [](const auto& entry, std::uint32_t n) { return entry.first < n; });
        return found != languages.end() && found->first == node ? found->second : std::string();
    }

    const ContentTree& tree_;
    const std::uint32_t top_;
    const std::vector<bool> holds_table_;  // by place after top_
    const bool drop_repeats_;
    std::vector<std::string>* const repeats_;
    const bool markdown_;
    std::string out_;
    std::string line_;  // the block being written
    std::vector<std::string> cells_;
    std::unordered_set<std::string> seen_;
    std::size_t row_depth_ = 0;  // open elements of a data row, the row itself included
    std::size_t pre_depth_ = 0;
    bool space_pending_ = false;
    bool break_pending_ = false;  // a br, written as a blank or a line break by what follows it
    // The Markdown form's state: the block's kind, and the lists, items, quotes and table it is in.
    bool code_ = false;  // the block is preformatted text
    std::string language_;
    std::uint32_t heading_node_ = NO_NODE;
    std::uint8_t heading_level_ = 0;
    std::uint32_t term_node_ = NO_NODE;
    std::vector<OpenList> lists_;
    std::vector<Container> containers_;
    std::vector<std::vector<std::string>> table_rows_;  // escaped cells
};

}  // namespace

namespace {

// Whether the underscore at `i` of `word` could open or close emphasis: one between two letters or
// digits of a word cannot (snake_case stays as it is).
bool is_loose_underscore(std::string_view word, std::size_t i) {
    return i == 0 || i + 1 == word.size() || !is_ascii_alphanumeric(word[i - 1]) ||
           !is_ascii_alphanumeric(word[i + 1]);
}

bool has_loose_underscore(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '_' && is_loose_underscore(word, i)) {
            return true;
        }
    }
    return false;
}

void append_escaped_word(std::string& out, std::string_view word, bool at_line_start) {
    // A word such as __init__ goes whole into a code span, where nothing is markup: a backslash in front of
    // each underscore would cut it into other words. A span cannot hold a backtick, and in a table a bar
    // ends the cell even inside one.
    if (has_loose_underscore(word) && word.find_first_of("`|") == std::string_view::npos) {
        out += '`';
        out += word;
        out += '`';
        return;
    }
    std::size_t i = 0;
    if (at_line_start && !word.empty()) {
        const char first = word[0];
        if (first == '#' || first == '>' || first == '-' || first == '+' || first == '=') {
            out += '\\';
        } else {
            // "1." or "1)" opens a numbered list item.
            constexpr std::size_t MAX_ITEM_NUMBER_DIGITS = 9;
            std::size_t digits = 0;
            while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9') {
                ++digits;
            }
            if (digits > 0 && digits <= MAX_ITEM_NUMBER_DIGITS && digits < word.size() &&
                (word[digits] == '.' || word[digits] == ')')) {
                out.append(word.substr(0, digits));
                out += '\\';
                i = digits;
            }
        }
    }
    for (; i < word.size(); ++i) {
        const char c = word[i];
        switch (c) {
            case '\\':
            case '`':
            case '*':
            case '[':
            case ']':
            case '<':
            case '~':
            case '|':
                out += '\\';
                break;
            case '_':
                if (is_loose_underscore(word, i)) {
                    out += '\\';
                }
                break;
            case '&':
                // Only before a letter, a digit or "#" could it start a character reference.
                if (i + 1 < word.size() && (word[i + 1] == '#' || is_ascii_alphanumeric(word[i + 1]))) {
                    out += '\\';
                }
                break;
            default:
                break;
        }
        out += c;
    }
}

}  // namespace

void append_markdown_escaped(std::string& out, std::string_view line, bool at_line_start) {
    // Word by word: the text's white space is single blanks by now.
    for_each_part(line, ' ', [&](std::string_view word, bool first) {
        out += first ? "" : " ";
        append_escaped_word(out, word, at_line_start && first);
    });
}

std::string block_text(const ContentTree& tree, std::uint32_t top, const std::vector<DropReason>& dropped,
                       bool drop_repeats, std::vector<std::string>* repeats, TextForm form) {
    BlockWriter writer(tree, top, drop_repeats, repeats, form);
    writer.write(dropped);
    return writer.take();
}

}  // namespace vornquist
