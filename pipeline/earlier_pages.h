#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"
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
};

// What a run may take over from earlier runs of its project instead of reading it again: the pages an
// interrupted run had read (resume), and the pages of the finished package with the validators and
// fingerprints they were served with (update).
//
// `prepare_earlier_pages` turns the request's StartKind into these, checking every state file it
// reads; whatever cannot be trusted is logged with its reason and the run goes on as a run from
// scratch. The scrape stage then asks `read` for every item in turn.
class EarlierPages {
public:
    // The request as the run is to carry it out (a resume takes its options from its plan), and the
    // state to keep for it from the start.
    RunRequest request;
    RunState state;
    // Whether the address list is known already (a resume of a whole-site run: no new map).
    bool items_known = false;

    // Reads item `position` (from 1) at `url`: taken over from the interrupted run when it had read it,
    // asked for only if changed when the finished package holds it, otherwise scraped as usual.
    ItemRead read(std::size_t position, const std::string& url, Fetcher& fetcher, const LogSink& log);

    // The addresses of the finished package that the selection dialog shows ticked on a new map: those
    // picked last time, and every address of a category that was picked whole. None without a package.
    std::optional<SelectionList> ticked_on(const CategoryMap& map) const;

    // In an update, the page entry the AI stage made last time of content that is still the same, with
    // the same AI settings; otherwise none.
    std::optional<Json> reusable_rewrite(const PageRecord& record, const std::string& settings) const;

    // In an update: the addresses of the finished package that this run's pages no longer hold.
    std::vector<std::string> gone(const std::vector<PageRecord>& records) const;
    bool updating() const { return state.update; }

    // The records behind the pages already read by the interrupted run, keyed by item position.
    std::map<std::size_t, ItemRead> resumed;
    // The finished package's pages and records, and where each address stands in them.
    std::vector<PackagePage> package_pages;
    std::vector<PageRecord> package_records;
    std::vector<std::string> package_whole_categories;
    std::optional<std::vector<std::string>> package_picked;
    std::unordered_map<std::string, std::size_t> package_index;
};

EarlierPages prepare_earlier_pages(const RunRequest& request, const LogSink& log);

}  // namespace vornquist
