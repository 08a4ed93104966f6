#include "extraction/block_text.h"

#include <unordered_set>

#include "core/unicode.h"
#include "extraction/trimmed_text.h"

namespace vornquist {

namespace {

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

class BlockWriter {
public:
    BlockWriter(const ContentTree& tree, std::uint32_t top, bool drop_repeats,
                std::vector<std::string>* repeats)
        : tree_(tree),
          top_(top),
          holds_table_(holds_table(tree, top)),
          drop_repeats_(drop_repeats),
          repeats_(repeats) {}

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
    }

    std::string take() { return std::move(out_); }

private:
    void enter(std::uint32_t index) {
        const ContentNode& node = tree_.nodes[index];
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
                item_prefix_ = row_depth_ == 0;
                break;
            case Layout::PRE:
                ++pre_depth_;
                break;
            default:
                break;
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
        if (node.layout == Layout::ITEM) {
            item_prefix_ = false;
        }
    }

    void line_break() {
        if (row_depth_ > 0) {
            space_pending_ = !line_.empty();
            return;
        }
        if (pre_depth_ > 0) {
            line_ += '\n';
        } else {
            break_pending_ = !line_.empty();
        }
        space_pending_ = false;
    }

    void add_text(std::string_view piece) {
        if (pre_depth_ > 0 && row_depth_ == 0) {
            // Kept as it is: the end of the block splits it at every kind of line boundary.
            line_ += piece;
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
        cells_.clear();
        line_ = std::move(row);
        space_pending_ = false;
        flush();
    }

    // Ends the current block: its lines trimmed, empty ones dropped, the list item mark in front.
    void flush() {
        space_pending_ = false;
        break_pending_ = false;
        if (line_.empty()) {
            return;
        }
        std::string block;
        append_trimmed_lines(block, line_);
        line_.clear();
        if (block.empty()) {
            return;
        }
        if (drop_repeats_ && !seen_.insert(block).second) {
            item_prefix_ = false;
            if (repeats_ != nullptr) {
                repeats_->push_back(std::move(block));
            }
            return;
        }
        if (!out_.empty()) {
            out_ += "\n\n";
        }
        if (item_prefix_) {
            out_ += "- ";
            item_prefix_ = false;
        }
        out_ += block;
    }

    const ContentTree& tree_;
    const std::uint32_t top_;
    const std::vector<bool> holds_table_;  // by place after top_
    const bool drop_repeats_;
    std::vector<std::string>* const repeats_;
    std::string out_;
    std::string line_;  // the block being written
    std::vector<std::string> cells_;
    std::unordered_set<std::string> seen_;
    std::size_t row_depth_ = 0;  // open elements of a data row, the row itself included
    std::size_t pre_depth_ = 0;
    bool space_pending_ = false;
    bool break_pending_ = false;  // a br, written as a blank or a line break by what follows it
    bool item_prefix_ = false;
};

}  // namespace

std::string block_text(const ContentTree& tree, std::uint32_t top, const std::vector<DropReason>& dropped,
                       bool drop_repeats, std::vector<std::string>* repeats) {
    BlockWriter writer(tree, top, drop_repeats, repeats);
    writer.write(dropped);
    return writer.take();
}

}  // namespace vornquist
