#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace vornquist {

// The optional export files: the page entries of the knowledge base document in other shapes. Each
// renderer takes the whole document and reads only its `pages`, in document order.

// knowledge_base.md: per page "# {title}", "Source: {url}" and the content, blocks apart by an empty line.
std::string markdown_export(const Json& data);
// knowledge_base.txt: the contents alone, apart by an empty line.
std::string text_export(const Json& data);
// pages.csv: url, title and content, quoted only where needed, every row ending in CR LF.
std::string csv_export(const Json& data);
// pages.jsonl: every page entry whole as one-line JSON, one per line.
std::string jsonl_export(const Json& data);
// faq.json: the question rows as one array in the pretty form of kb.json.
std::string faq_export(const Json& data);
// qa_dataset.jsonl: the question rows as one-line JSON, one per line.
std::string qa_dataset_export(const Json& data);
// chunks.jsonl: every page's content cut into chunks (see page_chunks), each as one-line JSON {"url",
// "title", "section", "chunk", "text"}, one per line; "chunk" counts from 0 within the page.
std::string chunks_export(const Json& data);

// The question row of a page entry: "What does {title} say?", the first 1500 characters of its
// content, and its address.
Json question_row(const Json& entry);

struct ExportFormat {
    std::string_view name;       // as in FORMATS and the run request's `formats`
    std::string_view file_name;  // in the project folder
    std::string (*render)(const Json& data);
};

// In the order in which they are written.
inline constexpr std::array<ExportFormat, 7> EXPORT_FORMATS = {{
    {"Markdown", "knowledge_base.md", &markdown_export},
    {"TXT", "knowledge_base.txt", &text_export},
    {"CSV", "pages.csv", &csv_export},
    {"JSONL", "pages.jsonl", &jsonl_export},
    {"FAQ", "faq.json", &faq_export},
    {"Q&A dataset", "qa_dataset.jsonl", &qa_dataset_export},
    {"Chunks", "chunks.jsonl", &chunks_export},
}};

// Writes the export file of every format named in `formats` into `folder`, in EXPORT_FORMATS order, each
// replaced atomically. Files of formats not named are left alone. Throws std::runtime_error naming the
// file that could not be written; the files before it stay, those after it are not written.
void write_exports(const Json& data, const std::filesystem::path& folder,
                   const std::vector<std::string>& formats);

}  // namespace vornquist
