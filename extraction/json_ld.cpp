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
        if (open_.empty()) {
            return true;
        }
        // A value inside an array belongs to the member that holds the array ("@type": ["Product"]).
        Frame& frame = open_.back();
        Frame* object = nearest_object();
        if (object == nullptr) {
            return true;
        }
        const std::string& member = frame.is_object ? frame.key : frame.member;
        if (member == "@type" && is_described_type(value)) {
            object->wanted = true;
        } else if (member == "description" && frame.is_object && object->description.empty()) {
            object->description = value;
        }
        return true;
    }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override {
        const Frame& frame = open_.back();
        if (frame.wanted && !frame.description.empty()) {
            descriptions_.push_back(frame.description);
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
    struct Frame {
        bool is_object = false;
        bool wanted = false;
        std::string key;          // objects: the member being read
        std::string member;       // arrays: the member of the enclosing object that holds the array
        std::string description;  // objects: the first description member
    };

    bool open(bool is_object) {
        if (open_.size() >= MAX_JSON_LD_DEPTH) {
            return false;  // stops the parse
        }
        Frame frame;
        frame.is_object = is_object;
        if (!is_object && !open_.empty()) {
            frame.member = open_.back().is_object ? open_.back().key : open_.back().member;
        }
        open_.push_back(std::move(frame));
        return true;
    }

    Frame* nearest_object() {
        for (auto frame = open_.rbegin(); frame != open_.rend(); ++frame) {
            if (frame->is_object) {
                return &*frame;
            }
        }
        return nullptr;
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
