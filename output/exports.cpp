/*
 * Turns the page entries of the knowledge base document into the text of the export files and
 * writes those a run asks for. write_exports walks EXPORT_FORMATS and calls the render function of
 * each chosen format, which reads the pages through pages_of and builds the whole file in one
 * string. The line-based JSON exports share json_lines, and both question exports share
 * question_rows. Where single text members are picked out, text_of turns a missing or mistyped one
 * into empty text, so an incomplete entry still gets its place in the output.
 */
#include "output/exports.h"

#include <algorithm>
#include <utility>

#include "core/files.h"
#include "core/unicode.h"
#include "output/chunks.h"

namespace vornquist {

namespace {

constexpr std::size_t MAX_ANSWER_LENGTH = 1500;

// Returns a reference, so no page is copied. It points into `data`, or at one static empty array
// when `pages` is missing or not an array; that array is static because the reference must outlive
// the call.
const Json::array_t& pages_of(const Json& data) {
    static const Json::array_t none;
    const auto pages = data.find("pages");
    return pages != data.end() && pages->is_array() ? pages->get_ref<const Json::array_t&>() : none;
}

// A text member of a page entry; a member that is missing or not text counts as the empty text.
std::string_view text_of(const Json& entry, const char* key) {
    // The view returned below points into the entry's own string, so it is valid only while the
    // document is alive and unchanged.
    if (!entry.is_object()) {
        return {};
    }
    const auto member = entry.find(key);
    return member != entry.end() && member->is_string()
               ? std::string_view(member->get_ref<const std::string&>())
               : std::string_view();
}

// The room the text members of all pages take, to size an output once.
std::size_t text_size(const Json::array_t& pages, std::initializer_list<const char*> keys) {
    std::size_t size = 0;
    for (const Json& entry : pages) {
        for (const char* key : keys) {
            size += text_of(entry, key).size();
        }
    }
    return size;
}

// Appends one field, quoted only if it holds a comma, a quote or a line break. Inside quotes each
// quote is doubled: the loop copies up to and including a quote, adds a second one and drops that
// part from the view. So a"b,c is written as "a""b,c".
void append_csv_field(std::string_view field, std::string& out) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (std::size_t quote; (quote = field.find('"')) != std::string_view::npos;) {
        out.append(field.substr(0, quote + 1));
        out += '"';
        field.remove_prefix(quote + 1);
    }
    out += field;
    out += '"';
}

// Every value in one-line JSON, joined with single line feeds.
std::string json_lines(const Json::array_t& values) {
    std::size_t size = 0;
    for (const Json& value : values) {
        // The extra byte is room for the line feed between values.
        size += one_line_json_size(value) + 1;
    }
    std::string out;
    out.reserve(size);
    for (const Json& value : values) {
        // Comparing addresses finds the first value, so the line feed goes between values and the
        // output does not end in one.
        if (&value != &values.front()) {
            out += '\n';
        }
        append_one_line_json(value, out);
    }
    return out;
}

Json question_rows(const Json& data) {
    Json rows = Json::array();
    for (const Json& entry : pages_of(data)) {
        rows.push_back(question_row(entry));
    }
    return rows;
}

}  // namespace

std::string markdown_export(const Json& data) {
    const Json::array_t& pages = pages_of(data);
    std::string out;
    // The 16 bytes per page are the fixed text: 2 for "# ", 10 for the source label with its line
    // feeds, 2 before the content and 2 between pages.
    out.reserve(text_size(pages, {"title", "url", "content"}) + 16 * pages.size());
    for (const Json& entry : pages) {
        if (&entry != &pages.front()) {
            out += "\n\n";
        }
        out += "# ";
        out += text_of(entry, "title");
        out += "\n\nSource: ";
        out += text_of(entry, "url");
        out += "\n\n";
        out += text_of(entry, "content");
    }
    return out;
}

std::string text_export(const Json& data) {
    const Json::array_t& pages = pages_of(data);
    std::string out;
    out.reserve(text_size(pages, {"content"}) + 2 * pages.size());
    for (const Json& entry : pages) {
        if (&entry != &pages.front()) {
            out += "\n\n";
        }
        out += text_of(entry, "content");
    }
    return out;
}

std::string csv_export(const Json& data) {
    const Json::array_t& pages = pages_of(data);
    std::string out;
    // Only an estimate: a 64th of the content is added for doubled quotes, and the string still
    // grows if a page holds more.
    out.reserve(text_size(pages, {"url", "title", "content"}) + text_size(pages, {"content"}) / 64 +
                12 * pages.size() + 32);
    out += "url,title,content\r\n";
    for (const Json& entry : pages) {
        append_csv_field(text_of(entry, "url"), out);
        out += ',';
        append_csv_field(text_of(entry, "title"), out);
        out += ',';
        append_csv_field(text_of(entry, "content"), out);
        out += "\r\n";
    }
    return out;
}

std::string jsonl_export(const Json& data) {
    return json_lines(pages_of(data));
}

std::string faq_export(const Json& data) {
    return pretty_json(question_rows(data));
}

std::string qa_dataset_export(const Json& data) {
    // The temporary array lives until the end of this full expression, so the reference into it
    // stays valid while json_lines runs.
    return json_lines(question_rows(data).get_ref<const Json::array_t&>());
}

std::string chunks_export(const Json& data) {
    Json::array_t rows;
    for (const Json& entry : pages_of(data)) {
        // The chunks' texts are views into the page's content, so they are copied into strings for
        // the row. A page whose content is empty or white space gives no rows at all.
        const std::vector<Chunk> chunks = page_chunks(text_of(entry, "content"));
        for (std::size_t number = 0; number < chunks.size(); ++number) {
            Json row = Json::object();
            row["url"] = std::string(text_of(entry, "url"));
            row["title"] = std::string(text_of(entry, "title"));
            row["section"] = chunks[number].section;
            row["chunk"] = number;
            row["text"] = std::string(chunks[number].text);
            rows.push_back(std::move(row));
        }
    }
    return json_lines(rows);
}

Json question_row(const Json& entry) {
    Json row = Json::object();
    row["question"] = "What does " + std::string(text_of(entry, "title")) + " say?";
    row["answer"] = std::string(unicode::cut(text_of(entry, "content"), MAX_ANSWER_LENGTH));
    row["source_url"] = std::string(text_of(entry, "url"));
    return row;
}

void write_exports(const Json& data, const std::filesystem::path& folder,
                   const std::vector<std::string>& formats) {
    // Looping over the table, not over `formats`, fixes the order of writing. A name given twice
    // is still written once, and a name the table lacks has no effect.
    for (const ExportFormat& format : EXPORT_FORMATS) {
        if (std::find(formats.begin(), formats.end(), format.name) != formats.end()) {
            write_file_atomically(folder / format.file_name, format.render(data));
        }
    }
}

}  // namespace vornquist
