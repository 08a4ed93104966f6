#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/page.h"
#include "core/run.h"
#include "core/run_options.h"

namespace vornquist {

// What a run keeps in its project folder beside the package, so that a later run can go on where it
// stopped or read only what changed. Nothing of it enters kb.json, kb_backup.json or the exports.
//
//   run_state.json      the run under way: its plan and a record of every page read so far, rewritten
//                       whole after each page together with kb_backup.json; removed when the package
//                       is written, unless an update ended early and a resume is to finish it.
//   package_state.json  the finished package: the plan it was made from, when, and its page records.
//   package_pages.json  the finished package's pages as they were read, each with the page entry the
//                       AI stage made of it, if any.
//
// Every file is written whole under a temporary name and renamed, and read back only when it is of this
// version and for the source asked for; anything else is not trusted. pipeline/saved_state.h is the one
// owner of the files; this header only knows their formats.
inline constexpr std::string_view RUN_STATE_NAME = "run_state.json";
inline constexpr std::string_view PACKAGE_STATE_NAME = "package_state.json";
inline constexpr std::string_view PACKAGE_PAGES_NAME = "package_pages.json";
inline constexpr std::string_view SNAPSHOT_NAME = "kb_backup.json";
inline constexpr int RUN_STATE_VERSION = 1;

// What the run was asked to do. Never the API key.
struct RunPlan {
    std::string mode;
    std::string home;               // crawl mode
    std::vector<std::string> urls;  // custom-URL mode
    // Crawl mode, once the selection dialog has answered: the addresses picked, in dialog order, and the
    // categories that were picked whole (every address of the map's category ticked).
    std::optional<std::vector<std::string>> picked;
    std::vector<std::string> whole_categories;
    RunOptions options;

    // The addresses the scrape stage goes through, in order: the list, or the pick.
    const std::vector<std::string>& items() const;
};

// How an update found a page of the earlier package, as the change report names it. A run that is no
// update leaves it `none`.
enum class PageChange {
    none,
    added,        // "new": not in the earlier package
    changed,      // "changed": read again, and different
    unchanged,    // "unchanged": not modified, or read again and the same
    failed,       // "failed": could not be read; the earlier page is kept
    not_checked,  // "not_checked": the run ended before it; the earlier page is kept
};

// The name of `change` in the state files and the change report ("" for none).
std::string_view change_name(PageChange change);

// How a page of the package is recognised later.
struct PageRecord {
    std::size_t item = 0;       // its place in the plan's items, from 1
    std::string address;        // the address as listed
    std::string url;            // where it was read from, after redirects
    std::string etag;           // as served, or empty
    std::string last_modified;  // as served, or empty
    std::string content_hash;   // of its extracted content, or of a file's bytes
    PageChange change = PageChange::none;

    // Whether the page is the earlier package's, kept because this run could not read it.
    bool kept() const { return change == PageChange::failed || change == PageChange::not_checked; }
};

// A page of a finished package as it was read, with the entry the AI stage made of it: the entry, the
// fingerprint of the content it was made from, and the AI settings that made it.
struct PackagePage {
    Page page;
    std::optional<Json> rewrite;
    std::string rewrite_hash;
    std::string rewrite_by;
};

struct RunState {
    RunPlan plan;
    bool update = false;   // the run reads only what changed since the finished package
    std::string finished;  // when the package was written ("2026-05-04 17:30"); empty for a run under way
    std::vector<PageRecord> pages;  // one per page of the run, in the order of its pages
};

// The plan of `request`, without the pick.
RunPlan plan_of(const RunRequest& request);

// Whether `plan` maps or lists the same source as `request`: the same mode and homepage, and in
// custom-URL mode, when `same_list`, the same addresses.
bool same_source(const RunPlan& plan, const RunRequest& request, bool same_list);

// The fingerprint of the AI settings a rewrite was made with.
std::string rewrite_settings(const std::string& provider, const std::string& model,
                             const std::string& endpoint);

Json state_json(const RunState& state);
// Throws std::runtime_error saying what is wrong when `json` is not a state of this version.
RunState state_from_json(const Json& json);

// Writes `state` whole into `folder`/`name`. Throws std::runtime_error.
void write_state(const std::filesystem::path& folder, std::string_view name, const RunState& state,
                 Flush flush = Flush::to_disk);

// The finished package's pages, for package_pages.json, and back. Reading throws std::runtime_error.
void write_package_pages(const std::filesystem::path& folder, const std::vector<PackagePage>& pages);
std::vector<PackagePage> read_package_pages(const std::filesystem::path& folder);

// The page records behind the entries of a knowledge base document (a snapshot). Throws
// std::runtime_error for anything else.
std::vector<Page> pages_of_document(const Json& document);

// The most a state file is read of: the two files of page records stay far below it, and a larger
// one is refused unread rather than taking the machine's memory. The files that hold the pages
// themselves (the snapshot and package_pages.json) may be as large as a large package.
inline constexpr std::uint64_t MAX_RECORDS_FILE_BYTES = std::uint64_t{64} << 20;
inline constexpr std::uint64_t MAX_PAGES_FILE_BYTES = std::uint64_t{1} << 30;

// `name` in `folder` read as JSON; throws std::runtime_error saying why it cannot be ("is missing",
// "is larger than 64 MiB", "is not JSON (…)"), to follow the file's name.
Json read_state_json(const std::filesystem::path& folder, std::string_view name);

// A state file read back, or why it cannot be trusted.
struct StateReading {
    std::optional<RunState> state;
    std::string problem;  // "is missing", "is not JSON (…)", "is of another version than 1", …
};
StateReading read_state(const std::filesystem::path& folder, std::string_view name);

}  // namespace vornquist
