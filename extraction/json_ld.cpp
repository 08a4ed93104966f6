#include "extraction/json_ld.h"

#include <nlohmann/json.hpp>

namespace vornquist {

namespace {

using Json = nlohmann::json;

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The schema.org types whose description is the page's own text; a full address
// ("https://schema.org/Product") names the type as well.
bool is_described_type(std::string_view type) {
    const std::size_t slash = type.rfind('/');
    if (slash != std::string_view::npos) {
        type = type.substr(slash + 1);
    }
    return type == "Product" || type == "ProductGroup" || type == "BlogPosting" || ends_with(type, "Article");
}

// Reads the events of the JSON parser without building a value, keeping per open object only whether
// its type is wanted and its description.
class DescriptionReader final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }

    bool string(string_t& value) override {
        if (open_.empty() || open_.back().object == NO_OBJECT) {
            return true;
        }
        // A value inside an array belongs to the member that holds the array ("@type": ["Product"]).
        const bool in_object = open_.back().is_object;
        Frame& object = open_[open_.back().object];
        if (object.key == "@type" && is_described_type(value)) {
            object.wanted = true;
        } else if (object.key == "description" && in_object && object.description.empty()) {
            object.description = value;
        }
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override {
        Frame& frame = open_.back();
        if (frame.wanted && !frame.description.empty()) {
            descriptions_.push_back(std::move(frame.description));
        }
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override {
        open_.pop_back();
        return true;
    }

    bool key(string_t& name) override {
        open_.back().key = name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    std::vector<std::string> take() { return std::move(descriptions_); }

private:
    static constexpr std::size_t NO_OBJECT = static_cast<std::size_t>(-1);

    // An array refers to the object around it instead of holding a copy of that object's member name:
    // a copy per level would cost the name's length at every level of a deep nesting.
    struct Frame {
        bool is_object = false;
        bool wanted = false;
        std::size_t object = NO_OBJECT;  // the nearest open object, this one for an object
        std::string key;                 // objects: the member being read
        std::string description;         // objects: the first description member
    };

    bool open(bool is_object) {
        if (open_.size() >= MAX_JSON_LD_DEPTH) {
            return false;  // stops the parse
        }
        Frame frame;
        frame.is_object = is_object;
        if (is_object) {
            frame.object = open_.size();
        } else if (!open_.empty()) {
            frame.object = open_.back().object;
        }
        open_.push_back(std::move(frame));
        return true;
    }

    std::vector<Frame> open_;
    std::vector<std::string> descriptions_;
};

}  // namespace

std::vector<std::string> json_ld_descriptions(std::string_view block) {
    DescriptionReader reader;
    Json::sax_parse(block, &reader);
    return reader.take();
}

}  // namespace vornquist
