#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vornquist {

inline constexpr std::string_view APP_NAME = "Vornquist";

// Sent by the first HTTP tier, by document downloads and by image downloads; never to AI providers.
inline constexpr std::string_view USER_AGENT =
    "Vornquist/1.0 (+desktop source-grounded knowledge extraction)";

// An address whose extension is one of these is a document or media file, not a page.
inline constexpr std::array<std::string_view, 10> MEDIA_EXTENSIONS = {
    ".pdf", ".zip", ".docx", ".pptx", ".xlsx", ".mp4", ".mkv", ".webm", ".avi", ".mov"};

inline constexpr std::array<std::string_view, 10> CATEGORIES = {
    "Products", "Applications", "Company", "Support", "Downloads",
    "PDFs",     "Videos",       "Legal",   "Blog",    "Other"};

inline constexpr std::array<std::string_view, 8> FORMATS = {"kb.json", "Markdown", "TXT",         "CSV",
                                                            "JSONL",   "FAQ",      "Q&A dataset", "Chunks"};

// The provider entry that means "no AI stage".
inline constexpr std::string_view NO_PROVIDER = "None";

// The retrieval label of a downloaded document or media file: the `method` of its page record and the
// `scraping_method` of its page entry.
inline constexpr std::string_view DIRECT_DOWNLOAD = "Direct Download";

// The line above and below every phase heading in the log.
inline constexpr std::string_view PHASE_RULE = "=========================================";
static_assert(PHASE_RULE.size() == 41 && PHASE_RULE.find_first_not_of('=') == std::string_view::npos);

// A phase heading between its two rules, as one log line.
inline std::string phase_banner(std::string_view heading) {
    return std::string(PHASE_RULE) + "\n" + std::string(heading) + "\n" + std::string(PHASE_RULE);
}

}  // namespace vornquist
