/*
 * Decides what a run can take over from earlier work in its folder and then supplies each page
 * from there or from the network. prepare_earlier_pages must come first: it loads an unfinished
 * run, a finished package or both into an EarlierPages. read then looks for a page among the
 * resumed ones, next asks the network with the package's validators, and keeps the package's copy
 * if nothing changed. The other methods compare the package with the new run to preselect
 * addresses, reuse rewrites and list pages that are gone. Lookups go by the address asked for, not
 * by the one a page ended up at.
 */
#include "pipeline/earlier_pages.h"

#include <exception>
#include <unordered_set>
#include <utility>

#include "core/constants.h"
#include "pipeline/scrape.h"

namespace vornquist {

namespace {

// Takes over the finished package that an update builds on. False, after logging why, when any part of
// it cannot be trusted.
bool take_package(EarlierPages& earlier, const LogSink& log) {
    const std::filesystem::path& folder = earlier.request.folder;
    const auto refuse = [&log](const std::string& why) {
        log("Cannot update: " + why + ". Reading every page.");
        return false;
    };
    // Everything is read and checked before `earlier` is touched, so a refusal leaves it as it
    // was.
    StateReading reading = read_state(folder, PACKAGE_STATE_NAME);
    if (!reading.state) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " " + reading.problem);
    }
    RunState& package = *reading.state;
    if (package.finished.empty()) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " describes no finished package");
    }
    if (!same_source(package.plan, earlier.request, false)) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " is for another source");
    }
    std::vector<PackagePage> pages;
    try {
        pages = read_package_pages(folder);
    } catch (const std::exception& failure) {
        return refuse(std::string(PACKAGE_PAGES_NAME) + " " + failure.what());
    }
    // Pages and records are matched by position alone, so lists of different length cannot be
    // paired.
    if (pages.size() != package.pages.size()) {
        return refuse(std::string(PACKAGE_PAGES_NAME) + " does not match " + std::string(PACKAGE_STATE_NAME));
    }
    earlier.package_pages = std::move(pages);
    earlier.package_records = std::move(package.pages);
    earlier.package_picked = std::move(package.plan.picked);
    earlier.package_whole_categories = std::move(package.plan.whole_categories);
    for (std::size_t i = 0; i < earlier.package_records.size(); ++i) {
        // try_emplace keeps the first entry, so if an address occurs twice, lookups find its first
        // record.
        earlier.package_index.try_emplace(earlier.package_records[i].address, i);
    }
    // Set last, once the package is complete: read, ticked_on and reusable_rewrite use the package
    // only when this is true.
    earlier.state.update = true;
    return true;
}

// Takes over the unfinished run of the folder. False, after logging why, when it cannot be trusted.
bool take_unfinished_run(EarlierPages& earlier, const LogSink& log) {
    const std::filesystem::path& folder = earlier.request.folder;
    const auto refuse = [&log](const std::string& why) {
        log("Cannot resume: " + why + ". Starting over.");
        return false;
    };
    StateReading reading = read_state(folder, RUN_STATE_NAME);
    if (!reading.state) {
        return refuse(std::string(RUN_STATE_NAME) + " " + reading.problem);
    }
    RunState& unfinished = *reading.state;
    if (!unfinished.finished.empty()) {
        return refuse(std::string(RUN_STATE_NAME) + " describes a finished run");
    }
    if (!same_source(unfinished.plan, earlier.request, !unfinished.update)) {
        return refuse(std::string(RUN_STATE_NAME) + " is for another source");
    }
    // A crawl's items are the pages picked for it, so without a selection there is no list to
    // match the saved pages against.
    if (unfinished.plan.mode == MODE_CRAWL && !unfinished.plan.picked) {
        return refuse("the unfinished run had not chosen its pages yet");
    }
    std::vector<Page> pages;
    try {
        pages = pages_of_document(read_state_json(folder, SNAPSHOT_NAME));
    } catch (const std::exception& failure) {
        return refuse(std::string(SNAPSHOT_NAME) + " " + failure.what());
    }

    // The plan's options, the form's key.
    RunRequest& request = earlier.request;
    const RunPlan& plan = unfinished.plan;
    // From here on the saved plan replaces the addresses and options of the request. take_package
    // below compares the package with this request, so it has to run after these lines.
    request.urls = plan.items();
    earlier.items_known = true;
    request.options = plan.options;

    // Only pages that both the snapshot and the records hold, in the same order, are taken over; a run
    // killed between the two writes reads its last page again.
    const std::vector<std::string>& items = plan.items();
    std::size_t last_item = 0;
    for (std::size_t i = 0; i < pages.size() && i < unfinished.pages.size(); ++i) {
        const PageRecord& record = unfinished.pages[i];
        // Item numbers count from 1 and must rise, so 0 fails against the starting last_item, and
        // the range is checked before the number is used as an index. Records for items 1, 2 and 4
        // are all taken over, and item 3 is read again. At the first mismatch the loop ends,
        // because later pairs can no longer be relied on to match.
        if (record.url != pages[i].url || record.item <= last_item || record.item > items.size() ||
            items[record.item - 1] != record.address) {
            break;
        }
        last_item = record.item;
        earlier.resumed.emplace(record.item, ItemRead{pages[i], record});
    }
    earlier.state.plan = plan;
    log("Resuming the unfinished run: " + std::to_string(earlier.resumed.size()) + " of " +
        std::to_string(items.size()) + " pages already read.");
    if (unfinished.update) {
        // The result is ignored on purpose of the resume: if the package is refused, the pages
        // already resumed stay, and the others are read with nothing to compare them to.
        take_package(earlier, log);
    }
    return true;
}

}  // namespace

EarlierPages prepare_earlier_pages(const RunRequest& request, const LogSink& log) {
    EarlierPages earlier;
    earlier.request = request;
    earlier.state.plan = plan_of(request);
    if (request.start == StartKind::resume) {
        if (!take_unfinished_run(earlier, log)) {
            // Starts again from an empty object, so nothing of a refused run can remain, and the
            // caller's own request and plan apply. The run then reads every page.
            earlier = EarlierPages{};
            earlier.request = request;
            earlier.state.plan = plan_of(request);
        }
    } else if (request.start == StartKind::update) {
        take_package(earlier, log);
    }
    return earlier;
}

ItemRead EarlierPages::read(std::size_t position, const std::string& url, Fetcher& fetcher,
                            const LogSink& log) {
    // The position alone is not enough: the address must match too, or a page could be handed out
    // for a different item.
    if (const auto done = resumed.find(position);
        done != resumed.end() && done->second.record.address == url) {
        log("Kept from the interrupted run: " + url);
        ItemRead item = done->second;
        if (item.page.method == DIRECT_DOWNLOAD) {
            // Its file keeps its name, as it would have in a run that was never interrupted.
            fetcher.claim_download_name(item.page.title, url);
        }
        return item;
    }
    // Both pointers are set together or stay null together, so later code may test either one.
    const PackagePage* before = nullptr;
    const PageRecord* before_record = nullptr;
    if (state.update) {
        if (const auto found = package_index.find(url); found != package_index.end()) {
            before = &package_pages[found->second];
            before_record = &package_records[found->second];
        }
    }
    // Without an earlier record the validators are empty, and the page is asked for without a
    // condition.
    const Validators validators = before_record != nullptr
                                      ? Validators{before_record->etag, before_record->last_modified}
                                      : Validators{};
    ScrapeResult scraped =
        scrape_if_changed(url, validators, fetcher, log, request.folder,
                          request.options.main_content ? TextScope::MAIN_CONTENT : TextScope::WHOLE_PAGE);
    ItemRead item;
    // A page counts as unchanged if the reply says so or if its newly read content has the same
    // hash. The second case covers servers that send the page in full each time.
    if (before != nullptr && (scraped.not_modified || scraped.content_hash == before_record->content_hash)) {
        log("Unchanged: " + url);
        item.page = before->page;
        if (scraped.not_modified && item.page.method == DIRECT_DOWNLOAD) {
            fetcher.claim_download_name(item.page.title, url);
        }
        item.record = *before_record;
        // New validators replace the old ones only if some came with the reply; otherwise the old
        // ones are kept for the next update.
        if (!scraped.validators.empty()) {
            item.record.etag = scraped.validators.etag;
            item.record.last_modified = scraped.validators.last_modified;
        }
        // The page may stand at another place in this run's list, so the number from the package
        // is replaced.
        item.record.item = position;
        item.record.change = "unchanged";
        return item;
    }
    // Filled in member order, with the requested address before the one the page reports. This
    // must come before scraped.page is moved from below. In an update the last member is "changed"
    // for a page the package had and "new" for any other; outside an update it is empty.
    item.record = {position,
                   url,
                   scraped.page.url,
                   scraped.validators.etag,
                   scraped.validators.last_modified,
                   scraped.content_hash,
                   state.update ? (before != nullptr ? "changed" : "new") : ""};
    item.page = std::move(scraped.page);
    return item;
}

// No value means there is no earlier selection to go by, which differs from an empty list, where
// nothing of the earlier selection is on the map.
std::optional<SelectionList> EarlierPages::ticked_on(const CategoryMap& map) const {
    if (!state.update || !package_picked) {
        return std::nullopt;
    }
    const std::unordered_set<std::string> picked(package_picked->begin(), package_picked->end());
    const std::unordered_set<std::string> whole(package_whole_categories.begin(),
                                                package_whole_categories.end());
    SelectionList ticked;
    for (const auto& [category, addresses] : map) {
        for (const std::string& address : addresses) {
            // A category once taken whole also ticks addresses added to it since. With /a picked
            // and the category "Docs" whole, a new /docs/b is ticked, while a new page in another
            // category is not.
            if (picked.contains(address) || whole.contains(category)) {
                ticked.push_back(address);
            }
        }
    }
    return ticked;
}

std::optional<Json> EarlierPages::reusable_rewrite(const PageRecord& record,
                                                   const std::string& settings) const {
    const auto found = package_index.find(record.address);
    if (!state.update || found == package_index.end()) {
        return std::nullopt;
    }
    const PackagePage& kept = package_pages[found->second];
    // The stored rewrite fits only if it was made from the same content, by hash, and with the
    // same settings. The hash is compared with this run's record, so a changed page is not given
    // the rewrite of its old text.
    if (!kept.rewrite || kept.rewrite_hash != record.content_hash || kept.rewrite_by != settings) {
        return std::nullopt;
    }
    return kept.rewrite;
}

std::vector<std::string> EarlierPages::gone(const std::vector<PageRecord>& records) const {
    std::unordered_set<std::string> present;
    for (const PageRecord& record : records) {
        present.insert(record.address);
    }
    std::vector<std::string> addresses;
    for (const PageRecord& record : package_records) {
        // insert reports true only for an address not seen before, which also removes duplicates:
        // with a and b present and a, c, c in the package, the result is c once. The package's
        // order is kept.
        if (present.insert(record.address).second) {
            addresses.push_back(record.address);
        }
    }
    return addresses;
}

}  // namespace vornquist
