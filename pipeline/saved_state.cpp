#include "pipeline/saved_state.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/constants.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/unicode.h"
#include "pipeline/scrape.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

// The change report of an update.
constexpr std::string_view CHANGES_NAME = "changes.json";

// "2026-05-04 17:30", local time.
std::string now_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

void remove_file(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        throw std::runtime_error("Could not delete " + folder_text(file) + ": " + error.message());
    }
}

// Whether two texts differ in white space only: where one has a run of white space, the other has one
// too, of any length and kind.
bool same_apart_from_white_space(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    const auto skip_blanks = [](std::string_view text, std::size_t& at) {
        bool skipped = false;
        while (at < text.size()) {
            std::size_t next = at;
            if (!unicode::is_white_space(unicode::next(text, next))) {
                break;
            }
            at = next;
            skipped = true;
        }
        return skipped;
    };
    skip_blanks(a, i);
    skip_blanks(b, j);
    while (i < a.size() && j < b.size()) {
        const bool blank_in_a = skip_blanks(a, i);
        const bool blank_in_b = skip_blanks(b, j);
        if (i == a.size() || j == b.size()) {
            break;
        }
        if (blank_in_a != blank_in_b) {
            return false;
        }
        if (unicode::next(a, i) != unicode::next(b, j)) {
            return false;
        }
    }
    skip_blanks(a, i);
    skip_blanks(b, j);
    return i == a.size() && j == b.size();
}

// Whether a page read again says what it said before, apart from white space in its title and text.
bool same_page_text(const Page& before, const Page& now) {
    return before.images == now.images && same_apart_from_white_space(before.title, now.title) &&
           same_apart_from_white_space(before.text, now.text);
}

// Whether `failure` says that the page is gone for good.
bool is_gone(const std::exception& failure) {
    const auto* status = dynamic_cast<const HttpStatusError*>(&failure);
    return status != nullptr && (status->status() == 404 || status->status() == 410);
}

}  // namespace

SavedState::SavedState(const RunRequest& asked, const LogSink& log) : request_(asked) {
    state_.plan = plan_of(asked);
    if (asked.start == StartKind::resume) {
        if (!take_unfinished_run(log)) {
            // The run starts over, with the options of the interrupted run when its plan could be read.
            // An interrupted update starts over as an update, so that the package still loses nothing.
            const RunOptions options = request_.options;
            const bool was_update = state_.update;
            request_ = asked;
            request_.options = options;
            state_ = RunState{};
            state_.plan = plan_of(request_);
            resumed_.clear();
            items_known_ = false;
            if (was_update) {
                take_package(log);
            }
        }
    } else if (asked.start == StartKind::update) {
        take_package(log);
    }
}

// Takes over the finished package that an update builds on. False, after logging why, when any part of
// it cannot be trusted.
bool SavedState::take_package(const LogSink& log) {
    const fs::path& folder = request_.folder;
    const auto refuse = [&log](const std::string& why) {
        log("Cannot update: " + why + ". Reading every page.");
        return false;
    };
    StateReading reading = read_state(folder, PACKAGE_STATE_NAME);
    if (!reading.state) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " " + reading.problem);
    }
    RunState& package = *reading.state;
    if (package.finished.empty()) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " describes no finished package");
    }
    if (!same_source(package.plan, request_, false)) {
        return refuse(std::string(PACKAGE_STATE_NAME) + " is for another source");
    }
    std::vector<PackagePage> pages;
    try {
        pages = read_package_pages(folder);
    } catch (const std::exception& failure) {
        return refuse(std::string(PACKAGE_PAGES_NAME) + " " + failure.what());
    }
    if (pages.size() != package.pages.size()) {
        return refuse(std::string(PACKAGE_PAGES_NAME) + " does not match " + std::string(PACKAGE_STATE_NAME));
    }
    // The options are compared whole; those that shape a page's text make every page read again, since
    // a page that did not change would otherwise keep the text of the earlier options for good.
    std::string changed;
    for (const ChangedOption& option : changed_options(package.plan.options, request_.options)) {
        changed += (changed.empty() ? "" : ", ") + std::string(option.key);
        read_every_page_ = read_every_page_ || option.shapes_page_text;
    }
    if (!changed.empty()) {
        log("Changed since the package was made: " + changed +
            (read_every_page_ ? ". Every page is read and extracted again." : "."));
    }
    package_pages_ = std::move(pages);
    package_records_ = std::move(package.pages);
    package_picked_ = std::move(package.plan.picked);
    package_whole_categories_ = std::move(package.plan.whole_categories);
    for (std::size_t i = 0; i < package_records_.size(); ++i) {
        package_index_.try_emplace(package_records_[i].address, i);
    }
    state_.update = true;
    return true;
}

// Takes over the unfinished run of the folder. False, after logging why, when it cannot be trusted; its
// options are taken whenever its plan could be read, so that starting over keeps them.
bool SavedState::take_unfinished_run(const LogSink& log) {
    const fs::path& folder = request_.folder;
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
    if (!same_source(unfinished.plan, request_, !unfinished.update)) {
        return refuse(std::string(RUN_STATE_NAME) + " is for another source");
    }
    const RunPlan& plan = unfinished.plan;
    request_.options = plan.options;
    state_.update = unfinished.update;
    if (plan.mode == MODE_CRAWL && !plan.picked) {
        return refuse("the unfinished run had not chosen its pages yet");
    }
    std::vector<Page> pages;
    try {
        pages = pages_of_document(read_state_json(folder, SNAPSHOT_NAME));
    } catch (const std::exception& failure) {
        return refuse(std::string(SNAPSHOT_NAME) + " " + failure.what());
    }

    request_.urls = plan.items();
    items_known_ = true;

    // Only pages that both the snapshot and the records hold, in the same order, are taken over; a run
    // killed between the two writes reads its last page again. A page that an update kept from its
    // package without reading it is read now.
    const std::vector<std::string>& items = plan.items();
    std::size_t last_item = 0;
    for (std::size_t i = 0; i < pages.size() && i < unfinished.pages.size(); ++i) {
        const PageRecord& record = unfinished.pages[i];
        if (record.url != pages[i].url || record.item <= last_item || record.item > items.size() ||
            items[record.item - 1] != record.address) {
            break;
        }
        last_item = record.item;
        if (!record.kept()) {
            resumed_.emplace(record.item, ItemRead{pages[i], record});
        }
    }
    state_.plan = plan;
    state_.update = false;  // until its package is taken
    log("Resuming the unfinished run: " + std::to_string(resumed_.size()) + " of " +
        std::to_string(items.size()) + " pages already read.");
    if (unfinished.update) {
        take_package(log);
    }
    return true;
}

const PackagePage* SavedState::earlier_page(const std::string& address, const PageRecord** record) const {
    if (!state_.update) {
        return nullptr;
    }
    const auto found = package_index_.find(address);
    if (found == package_index_.end()) {
        return nullptr;
    }
    if (record != nullptr) {
        *record = &package_records_[found->second];
    }
    return &package_pages_[found->second];
}

std::optional<SelectionList> SavedState::ticked_on(const CategoryMap& map) const {
    if (!state_.update || !package_picked_) {
        return std::nullopt;
    }
    const std::unordered_set<std::string> picked(package_picked_->begin(), package_picked_->end());
    const std::unordered_set<std::string> whole(package_whole_categories_.begin(),
                                                package_whole_categories_.end());
    SelectionList ticked;
    for (const auto& [category, addresses] : map) {
        for (const std::string& address : addresses) {
            if (picked.contains(address) || whole.contains(category)) {
                ticked.push_back(address);
            }
        }
    }
    return ticked;
}

void SavedState::choose(const SelectionList& selection, std::vector<std::string> whole_categories) {
    state_.plan.picked = selection;
    state_.plan.whole_categories = std::move(whole_categories);
}

bool SavedState::has_read(std::size_t position, const std::string& url) const {
    const auto done = resumed_.find(position);
    return done != resumed_.end() && done->second.record.address == url;
}

ItemRead SavedState::read(std::size_t position, const std::string& url, Fetcher& fetcher,
                          const LogSink& log) {
    if (has_read(position, url)) {
        const auto done = resumed_.find(position);
        log("Kept from the interrupted run: " + url);
        ItemRead item = done->second;
        item.taken_over = true;
        if (item.page.method == DIRECT_DOWNLOAD) {
            // Its file keeps its name, as it would have in a run that was never interrupted.
            fetcher.claim_download_name(item.page.title, url);
        }
        return item;
    }
    const PageRecord* before_record = nullptr;
    const PackagePage* before = earlier_page(url, &before_record);
    const Validators validators = before != nullptr && !read_every_page_
                                      ? Validators{before_record->etag, before_record->last_modified}
                                      : Validators{};
    ScrapeResult scraped =
        scrape_if_changed(url, validators, fetcher, log, request_.folder,
                          request_.options.main_content ? TextScope::MAIN_CONTENT : TextScope::WHOLE_PAGE);
    ItemRead item;
    if (before != nullptr && (scraped.not_modified || scraped.content_hash == before_record->content_hash ||
                              same_page_text(before->page, scraped.page))) {
        log("Unchanged: " + url);
        item.page = before->page;
        item.record = *before_record;
        if (item.page.method == DIRECT_DOWNLOAD) {
            if (scraped.not_modified) {
                fetcher.claim_download_name(item.page.title, url);
            }
        } else if (!scraped.page.url.empty()) {
            // A page that moved is stored under the address it is read from now, as a fresh run would.
            item.page.url = scraped.page.url;
            item.record.url = scraped.page.url;
        }
        if (!scraped.validators.empty()) {
            item.record.etag = scraped.validators.etag;
            item.record.last_modified = scraped.validators.last_modified;
        }
        item.record.item = position;
        item.record.change = PageChange::unchanged;
        return item;
    }
    const PageChange change =
        state_.update ? (before != nullptr ? PageChange::changed : PageChange::added) : PageChange::none;
    item.record = {position,
                   url,
                   scraped.page.url,
                   scraped.validators.etag,
                   scraped.validators.last_modified,
                   scraped.content_hash,
                   change};
    item.page = std::move(scraped.page);
    return item;
}

std::optional<ItemRead> SavedState::keep(std::size_t position, const std::string& url, PageChange change,
                                         Fetcher& fetcher) {
    const PageRecord* record = nullptr;
    const PackagePage* before = earlier_page(url, &record);
    if (before == nullptr) {
        return std::nullopt;
    }
    ItemRead item{before->page, *record};
    item.record.item = position;
    item.record.change = change;
    if (read_every_page_) {
        // Its text is that of the earlier options: the next update reads it whole again.
        item.record.etag.clear();
        item.record.last_modified.clear();
        item.record.content_hash.clear();
    }
    if (item.page.method == DIRECT_DOWNLOAD) {
        // Its file stays, and no other download of this run takes its name.
        fetcher.claim_download_name(item.page.title, url);
    }
    return item;
}

std::optional<ItemRead> SavedState::keep_failed(std::size_t position, const std::string& url,
                                                const std::exception& failure, Fetcher& fetcher,
                                                const LogSink& log) {
    if (is_gone(failure)) {
        return std::nullopt;
    }
    std::optional<ItemRead> kept = keep(position, url, PageChange::failed, fetcher);
    if (kept) {
        failures_[position] = failure.what();
        log("Kept from the earlier package: " + url + " (" + failure.what() + ")");
    }
    return kept;
}

std::optional<ItemRead> SavedState::keep_not_checked(std::size_t position, const std::string& url,
                                                     Fetcher& fetcher) {
    return keep(position, url, PageChange::not_checked, fetcher);
}

void SavedState::save_progress(const std::vector<Page>& pages, KnowledgeSnapshot& snapshot,
                               const LogSink& log) {
    write_file_atomically(request_.folder / SNAPSHOT_NAME, snapshot.pretty_json_of(pages));
    // The run state follows the snapshot, so that it never speaks of a page the snapshot lacks. A run
    // that cannot keep it goes on without it, and a later run finds nothing to trust and starts over.
    // Written after every page, it is not flushed to the disk each time: after a power cut an older
    // state, or none, only means that fewer pages are taken over.
    try {
        write_state(request_.folder, RUN_STATE_NAME, state_, Flush::none);
    } catch (const std::runtime_error& failure) {
        log(std::string("Could not keep the run's state: ") + failure.what());
    }
}

std::vector<std::optional<Json>> SavedState::reused_entries(const Json& document) const {
    const RunOptions& options = request_.options;
    const std::string settings = rewrite_settings(options.provider, options.model, options.endpoint);
    const Json& entries = document.at("pages");
    std::vector<std::optional<Json>> reused;
    for (std::size_t i = 0; i < state_.pages.size(); ++i) {
        const PageRecord& record = state_.pages[i];
        const PackagePage* before = earlier_page(record.address, nullptr);
        if (before == nullptr) {
            reused.emplace_back();
        } else if (record.kept()) {
            // Kept whole: the model's entry if it had one, otherwise the entry of the page as it was.
            reused.push_back(before->rewrite ? *before->rewrite : entries.at(i));
        } else if (before->rewrite && before->rewrite_hash == record.content_hash &&
                   before->rewrite_by == settings) {
            // The same text, perhaps read from where the page has moved to.
            Json entry = *before->rewrite;
            if (entry.is_object() && entry.contains("url")) {
                entry["url"] = entries.at(i).at("url");
            }
            reused.push_back(std::move(entry));
        } else {
            reused.emplace_back();
        }
    }
    return reused;
}

std::vector<PackagePage> SavedState::package_pages(const std::vector<Page>& pages, const Json& document,
                                                   const std::vector<bool>& rewritten) const {
    const RunOptions& options = request_.options;
    const std::string settings = rewrite_settings(options.provider, options.model, options.endpoint);
    const Json& entries = document.at("pages");
    std::vector<PackagePage> package;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageRecord& record = state_.pages[i];
        if (const PackagePage* before = earlier_page(record.address, nullptr); before && record.kept()) {
            package.push_back(*before);
            continue;
        }
        PackagePage page{pages[i], std::nullopt, {}, {}};
        if (i < rewritten.size() && rewritten[i]) {
            page.rewrite = entries.at(i);
            page.rewrite_hash = record.content_hash;
            page.rewrite_by = settings;
        }
        package.push_back(std::move(page));
    }
    return package;
}

void SavedState::finish(const std::vector<PackagePage>& pages, bool unfinished, const LogSink& log) {
    const fs::path& folder = request_.folder;
    // What the next update builds on, written once the package is whole; until then the earlier state
    // still describes the package on disk. When it cannot be written, no state is left to mislead an
    // update.
    RunState finished = state_;
    finished.finished = now_text();
    try {
        write_package_pages(folder, pages);
        write_state(folder, PACKAGE_STATE_NAME, finished);
    } catch (const std::runtime_error& failure) {
        log(std::string("Could not keep the run's state: ") + failure.what());
        std::error_code ignored;
        fs::remove(folder / PACKAGE_STATE_NAME, ignored);
    }

    if (state_.update) {
        Json changes = {{"new", Json::array()},    {"changed", Json::array()},     {"unchanged", Json::array()},
                        {"gone", Json::array()},   {"failed", Json::array()},      {"not_checked", Json::array()}};
        std::unordered_set<std::string> present;
        for (const PageRecord& record : state_.pages) {
            present.insert(record.address);
            switch (record.change) {
                case PageChange::failed:
                    changes["failed"].push_back(
                        {{"address", record.address}, {"reason", failures_.contains(record.item)
                                                                       ? failures_.at(record.item)
                                                                       : std::string()}});
                    break;
                case PageChange::none:
                    // A page read before the run became an update has no earlier version to compare with.
                    changes["new"].push_back(record.address);
                    break;
                default:
                    changes[std::string(change_name(record.change))].push_back(record.address);
            }
        }
        for (const PageRecord& record : package_records_) {
            if (present.insert(record.address).second) {
                changes["gone"].push_back(record.address);
            }
        }
        write_file_atomically(folder / CHANGES_NAME, pretty_json(changes));
        log("Update: " + std::to_string(changes["new"].size()) + " new, " +
            std::to_string(changes["changed"].size()) + " changed, " +
            std::to_string(changes["unchanged"].size()) + " unchanged, " +
            std::to_string(changes["gone"].size()) + " gone, " + std::to_string(changes["failed"].size()) +
            " failed, " + std::to_string(changes["not_checked"].size()) + " not checked.");
    } else {
        // A report of an earlier update would describe another package.
        remove_file(folder / CHANGES_NAME);
    }

    if (!unfinished) {
        remove_file(folder / SNAPSHOT_NAME);
        std::error_code ignored;
        // Without its snapshot a run state is never taken for an unfinished run.
        fs::remove(folder / RUN_STATE_NAME, ignored);
    }
}

UnfinishedRun SavedState::unfinished_run(const fs::path& folder) {
    UnfinishedRun found;
    std::error_code error;
    if (!fs::exists(folder / SNAPSHOT_NAME, error)) {
        found.problem = "there is no unfinished run to resume in " + folder_text(folder);
        return found;
    }
    StateReading reading = read_state(folder, RUN_STATE_NAME);
    if (!reading.state) {
        found.problem = "the unfinished run in " + folder_text(folder) + " cannot be resumed: " +
                        std::string(RUN_STATE_NAME) + " " + reading.problem;
    } else if (!reading.state->finished.empty()) {
        found.problem = "there is no unfinished run to resume in " + folder_text(folder) + ": " +
                        std::string(RUN_STATE_NAME) + " describes a finished run";
    } else {
        found.state = std::move(reading.state);
    }
    return found;
}

EarlierRun SavedState::find_earlier_run(const RunRequest& request) {
    EarlierRun found;
    if (const UnfinishedRun unfinished = unfinished_run(request.folder);
        unfinished.state && same_source(unfinished.state->plan, request, !unfinished.state->update)) {
        found.kind = EarlierRun::Kind::unfinished;
        // The pages an update kept from its package without reading them are read by the resume.
        const std::vector<PageRecord>& records = unfinished.state->pages;
        found.pages_read = static_cast<std::size_t>(
            std::count_if(records.begin(), records.end(), [](const PageRecord& record) { return !record.kept(); }));
        found.pages_planned = unfinished.state->plan.items().size();
        return found;
    }
    std::error_code error;
    const StateReading reading = read_state(request.folder, PACKAGE_STATE_NAME);
    if (reading.state && !reading.state->finished.empty() && fs::exists(request.folder / "kb.json", error) &&
        same_source(reading.state->plan, request, false)) {
        found.kind = EarlierRun::Kind::finished;
        found.date = reading.state->finished;
    }
    return found;
}

}  // namespace vornquist
