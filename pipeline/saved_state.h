#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/knowledge.h"
#include "core/log_sink.h"
#include "core/page.h"
#include "core/run.h"
#include "core/run_state.h"
#include "fetch/fetcher.h"

namespace vornquist {

// One item of the scrape stage read: its page record and how to recognise the page later.
struct ItemRead {
    Page page;
    PageRecord record;
    // Taken over from the interrupted run, whose snapshot holds it already.
    bool taken_over = false;
};

// What Start finds in a project folder before a run.
struct EarlierRun {
    enum class Kind { none, unfinished, finished };
    Kind kind = Kind::none;
    std::size_t pages_read = 0;     // unfinished: the pages of its snapshot
    std::size_t pages_planned = 0;  // unfinished: the items of its plan
    std::string date;               // finished: when the package was written
};

// The unfinished run of a project folder, or why there is none to resume.
struct UnfinishedRun {
    std::optional<RunState> state;
    std::string problem;  // "there is no unfinished run to resume in …", "run_state.json is not JSON (…)", …
};

// The one owner of what a run keeps in its project folder beside the package (run_state.json,
// kb_backup.json, package_state.json, package_pages.json and changes.json): it reads them, decides what
// an interrupted run or a finished package may give this run, and writes and removes them as the run
// goes. Nothing else touches these files.
//
// Made at the start of a run from the request's StartKind, checking every file it reads; whatever
// cannot be trusted is logged with its reason and the run goes on as a run from scratch. The scrape
// stage then asks `read` for every item in turn, `keep_failed` for an item that could not be read and
// `keep_not_checked` for those it never reached; the package's state follows once the package is
// written.
//
// What an update keeps: a page that cannot be read for now (anything but 404 or 410), or that the run
// did not reach, stays in the package as it was, with its AI entry and images. Only a page answered
// with 404 or 410, or whose address is no longer listed or mapped, is gone.
class SavedState {
public:
    SavedState(const RunRequest& asked, const LogSink& log);

    // The request as the run carries it out: a resume takes the source and options of its plan.
    const RunRequest& request() const { return request_; }
    // Whether the address list is known already (a resume of a whole-site run: no new map).
    bool items_known() const { return items_known_; }
    bool updating() const { return state_.update; }

    // The addresses of the finished package that the selection dialog shows ticked on a new map: those
    // picked last time, and every address of a category that was picked whole. None without a package.
    std::optional<SelectionList> ticked_on(const CategoryMap& map) const;
    // The user's pick on the map, and the categories picked whole, for the plan.
    void choose(const SelectionList& selection, std::vector<std::string> whole_categories);

    // Whether the interrupted run read item `position` at `url` already, so that `read` takes it over
    // without a request.
    bool has_read(std::size_t position, const std::string& url) const;
    // Reads item `position` (from 1) at `url`: taken over from the interrupted run when it had read it,
    // asked for only if changed when the finished package holds it, otherwise scraped as usual. Throws
    // what the scrape throws.
    ItemRead read(std::size_t position, const std::string& url, Fetcher& fetcher, const LogSink& log);
    // In an update, the earlier page of an item whose retrieval failed with `failure`, unless the
    // failure says that the page is gone (404, 410); none otherwise.
    std::optional<ItemRead> keep_failed(std::size_t position, const std::string& url,
                                        const std::exception& failure, Fetcher& fetcher, const LogSink& log);
    // In an update, the earlier page of an item that the run did not reach; none otherwise.
    std::optional<ItemRead> keep_not_checked(std::size_t position, const std::string& url, Fetcher& fetcher);

    // Adds the record of the item just read to the run's state.
    void add(PageRecord record) { state_.pages.push_back(std::move(record)); }

    // Writes the snapshot of `pages` (the run's pages so far, whose records were added in order) and the
    // run's state beside it, so that an interrupted run can go on from here. A state that cannot be
    // written is logged; a snapshot that cannot be written is thrown.
    void save_progress(const std::vector<Page>& pages, KnowledgeSnapshot& snapshot, const LogSink& log);

    // By page entry of `document` (whose pages follow the records): the entry that takes the AI stage's
    // place for it, made earlier of the same content with the AI settings of this run, or the earlier
    // package's entry of a page kept from it.
    std::vector<std::optional<Json>> reused_entries(const Json& document) const;
    // The package's pages for the next update: those kept from the earlier package as they were, the
    // others with the entry the AI stage made of them when `rewritten` says so.
    std::vector<PackagePage> package_pages(const std::vector<Page>& pages, const Json& document,
                                           const std::vector<bool>& rewritten) const;

    // Once the package is written: the state that the next update builds on, the change report of an
    // update (any other run removes an earlier one, which would describe another package), and the
    // unfinished run's files, which go unless `unfinished` (an update that ended early, to be resumed).
    // Throws when a file that would mislead a later run cannot be removed.
    void finish(const std::vector<PackagePage>& pages, bool unfinished, const LogSink& log);

    // The unfinished run of `folder` (a snapshot beside a run state that is not finished), whatever its
    // source, or why there is none.
    static UnfinishedRun unfinished_run(const std::filesystem::path& folder);
    // Looks for an unfinished run or else a finished package with a state, for the source of `request`.
    // Reads only the two files of page records, a few hundred bytes a page.
    static EarlierRun find_earlier_run(const RunRequest& request);

private:
    bool take_package(const LogSink& log);
    bool take_unfinished_run(const LogSink& log);
    // The earlier package's page and record of `address`, or none.
    const PackagePage* earlier_page(const std::string& address, const PageRecord** record) const;
    std::optional<ItemRead> keep(std::size_t position, const std::string& url, PageChange change,
                                 Fetcher& fetcher);

    RunRequest request_;
    RunState state_;
    bool items_known_ = false;
    // The pages already read by the interrupted run, keyed by item position.
    std::map<std::size_t, ItemRead> resumed_;
    // The finished package's pages and records, and where each address stands in them.
    std::vector<PackagePage> package_pages_;
    std::vector<PageRecord> package_records_;
    std::vector<std::string> package_whole_categories_;
    std::optional<std::vector<std::string>> package_picked_;
    std::unordered_map<std::string, std::size_t> package_index_;
    // The package was made with other options that shape a page's text: every page is read whole again.
    bool read_every_page_ = false;
    // Why each item kept after a failure could not be read, by position.
    std::map<std::size_t, std::string> failures_;
};

}  // namespace vornquist
