/*
 * Turns a run's plan, page records and kept pages into JSON files and back. For writing, the
 * `*_json` functions build a value, `one_line` dumps it and `write_file_atomically` stores it. For
 * reading, `read_state_json` limits the size and parses, `versioned_json` checks the outer object,
 * and the `*_from_json` functions take it apart. Failures travel as exceptions whose text
 * continues a sentence begun with the file's name; `read_state` catches them and returns the text,
 * while `read_package_pages` lets them through.
 */
#include "core/run_state.h"

#include <array>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/files.h"
#include "core/json_reader.h"
#include "core/knowledge.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

// Bytes that are not UTF-8 (an address a server redirected to, say) are written as U+FFFD, as the
// snapshot writes them, so that a page and its record still match when read back.
std::string one_line(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Searched in both directions, by `change_name` and `change_from_name`, so a name altered here no
// longer matches records already saved. Note that `added` is stored as "new".
constexpr std::array CHANGE_NAMES = {
    std::pair{PageChange::none, std::string_view()},
    std::pair{PageChange::added, std::string_view("new")},
    std::pair{PageChange::changed, std::string_view("changed")},
    std::pair{PageChange::unchanged, std::string_view("unchanged")},
    std::pair{PageChange::failed, std::string_view("failed")},
    std::pair{PageChange::not_checked, std::string_view("not_checked")},
};

PageChange change_from_name(std::string_view name) {
    for (const auto& [change, known] : CHANGE_NAMES) {
        if (known == name) {
            return change;
        }
    }
    // An unknown name throws rather than becoming `none`, so a single such record makes
    // `read_state` refuse the whole file.
    throw std::runtime_error("has a page change \"" + std::string(name) + "\" that is unknown");
}

Json plan_json(const RunPlan& plan) {
    Json json = {{"mode", plan.mode}, {"home", plan.home}, {"urls", plan.urls}};
    // Null means that no pick has been made, which differs from an empty array, a pick of no
    // addresses.
    json["picked"] = plan.picked ? Json(*plan.picked) : Json(nullptr);
    json["whole_categories"] = plan.whole_categories;
    const RunOptions defaults;
    for_each_option([&](const auto& option) {
        // An option added later is written only when set, so that a run without it writes the files
        // it always wrote.
        if (!option.added_later || plan.options.*option.member != defaults.*option.member) {
            // With `sitemap` false its key is left out, with true it is written; `images` is
            // written either way.
            json[option.key] = plan.options.*option.member;
        }
    });
    return json;
}

RunPlan plan_from_json(const Json& json) {
    RunPlan plan;
    plan.mode = json_member<std::string>(json, "mode");
    plan.home = json_member<std::string>(json, "home");
    plan.urls = json_member<std::vector<std::string>>(json, "urls");
    if (const Json& picked = json_member_ref(json, "picked"); !picked.is_null()) {
        plan.picked = json_member<std::vector<std::string>>(json, "picked");
    }
    plan.whole_categories = json_member<std::vector<std::string>>(json, "whole_categories");
    for_each_option([&](const auto& option) {
        auto& value = plan.options.*option.member;
        // Only an option added later may be absent. `contains` is also false for a value that is
        // no object, so `is_object` keeps that case from counting as a missing option.
        if (option.added_later && json.is_object() && !json.contains(option.key)) {
            return;  // a plan from before the option: its default
        }
        // `value` is declared as a reference, so the reference is stripped to name the type to
        // read, such as bool or std::string.
        value = json_member<std::remove_reference_t<decltype(value)>>(json, option.key);
    });
    return plan;
}

Json record_json(const PageRecord& record) {
    return {{"item", record.item},
            {"address", record.address},
            {"url", record.url},
            {"etag", record.etag},
            {"last_modified", record.last_modified},
            {"content_hash", record.content_hash},
            {"change", change_name(record.change)}};
}

PageRecord record_from_json(const Json& json) {
    // The values are matched to the members of `PageRecord` by position. Five of them are strings
    // in a row, so a swapped pair would still compile.
    return {json_member<std::size_t>(json, "item"),          json_member<std::string>(json, "address"),
            json_member<std::string>(json, "url"),           json_member<std::string>(json, "etag"),
            json_member<std::string>(json, "last_modified"), json_member<std::string>(json, "content_hash"),
            change_from_name(json_member<std::string>(json, "change"))};
}

// Reads `name` in `folder` as JSON of this version; throws saying why it is not.
Json versioned_json(const fs::path& folder, std::string_view name) {
    const Json json = read_state_json(folder, name);
    if (!json.is_object()) {
        throw std::runtime_error("is not a JSON object");
    }
    const auto version = json.find("version");
    // The type is tested before the value because JSON numbers compare across types: 1.0 would
    // equal version 1, but is refused here as no integer.
    if (version == json.end() || !version->is_number_integer() || *version != RUN_STATE_VERSION) {
        throw std::runtime_error("is of another version than " + std::to_string(RUN_STATE_VERSION));
    }
    return json;
}

}  // namespace

std::string_view change_name(PageChange change) {
    for (const auto& [known, name] : CHANGE_NAMES) {
        if (known == change) {
            return name;
        }
    }
    return {};
}

Json read_state_json(const fs::path& folder, std::string_view name) {
    // Any name other than the two record files, the snapshot included, gets the larger limit: 1
    // GiB instead of 64 MiB.
    const bool records = name == RUN_STATE_NAME || name == PACKAGE_STATE_NAME;
    const std::string text =
        read_file_bounded(folder / name, records ? MAX_RECORDS_FILE_BYTES : MAX_PAGES_FILE_BYTES);
    try {
        return read_json(text);
    } catch (const JsonReadError& failure) {
        throw std::runtime_error(std::string("is not JSON (") + failure.what() + ")");
    }
}

// A crawl plan without a pick falls back to `urls`, which `plan_of` leaves empty for a crawl. The
// result refers into the plan, so it must not outlive the plan or a change of `picked`.
const std::vector<std::string>& RunPlan::items() const {
    return mode == MODE_CRAWL && picked ? *picked : urls;
}

RunPlan plan_of(const RunRequest& request) {
    RunPlan plan;
    plan.mode = request.mode;
    if (request.mode == MODE_CRAWL) {
        plan.home = request.home;
    } else {
        // Only the field that belongs to the mode is copied, so a homepage left in a custom-URL
        // request does not enter its plan.
        plan.urls = request.urls;
    }
    plan.options = request.options;
    return plan;
}

bool same_source(const RunPlan& plan, const RunRequest& request, bool same_list) {
    if (plan.mode != request.mode) {
        return false;
    }
    if (request.mode == MODE_CRAWL) {
        return plan.home == request.home;
    }
    // The lists must agree in order too: a, b is not the same source as b, a. Options and the pick
    // play no part in the comparison.
    return !same_list || plan.urls == request.urls;
}

std::string rewrite_settings(const std::string& provider, const std::string& model,
                             const std::string& endpoint) {
    // The line feeds keep neighbouring fields apart: provider "ab" with model "c" would otherwise
    // read the same as "a" with "bc".
    return provider + "\n" + model + "\n" + endpoint;
}

Json state_json(const RunState& state) {
    // Made an array from the start, since a default Json is null and a state without pages would
    // be saved as null instead of [].
    Json pages = Json::array();
    for (const PageRecord& record : state.pages) {
        pages.push_back(record_json(record));
    }
    return {{"version", RUN_STATE_VERSION},
            {"plan", plan_json(state.plan)},
            {"update", state.update},
            {"finished", state.finished},
            {"pages", pages}};
}

RunState state_from_json(const Json& json) {
    RunState state;
    state.plan = plan_from_json(json_member_ref(json, "plan"));
    state.update = json_member<bool>(json, "update");
    state.finished = json_member<std::string>(json, "finished");
    for (const Json& record : json_member_ref(json, "pages")) {
        state.pages.push_back(record_from_json(record));
    }
    return state;
}

void write_state(const fs::path& folder, std::string_view name, const RunState& state, Flush flush) {
    write_file_atomically(folder / name, one_line(state_json(state)), flush);
}

StateReading read_state(const fs::path& folder, std::string_view name) {
    StateReading reading;
    try {
        // The state is assigned only once everything has been read, so a failure halfway leaves it
        // unset beside the problem, never partly filled.
        reading.state = state_from_json(versioned_json(folder, name));
    } catch (const std::exception& failure) {
        reading.problem = failure.what();
    }
    return reading;
}

void write_package_pages(const fs::path& folder, const std::vector<PackagePage>& pages) {
    Json list = Json::array();
    for (const PackagePage& kept : pages) {
        // A page without a rewrite gets null, which `read_package_pages` turns back into an unset
        // optional; its hash and settings strings are written regardless.
        list.push_back({{"page", page_entry(kept.page)},
                        {"rewrite", kept.rewrite ? *kept.rewrite : Json(nullptr)},
                        {"rewrite_hash", kept.rewrite_hash},
                        {"rewrite_by", kept.rewrite_by}});
    }
    write_file_atomically(folder / PACKAGE_PAGES_NAME,
                          one_line(Json{{"version", RUN_STATE_VERSION}, {"pages", list}}));
}

std::vector<PackagePage> read_package_pages(const fs::path& folder) {
    const Json json = versioned_json(folder, PACKAGE_PAGES_NAME);
    std::vector<PackagePage> pages;
    for (const Json& kept : json_member_ref(json, "pages")) {
        // The rewrite starts unset and is filled below only when the saved value is not null.
        PackagePage page{page_from_entry(json_member_ref(kept, "page")), std::nullopt,
                      json_member<std::string>(kept, "rewrite_hash"), json_member<std::string>(kept, "rewrite_by")};
        if (const Json& rewrite = json_member_ref(kept, "rewrite"); !rewrite.is_null()) {
            page.rewrite = rewrite;
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<Page> pages_of_document(const Json& document) {
    std::vector<Page> pages;
    // Here the entries stand directly in the list, whereas `read_package_pages` finds each under a
    // "page" key. No version is checked.
    for (const Json& entry : json_member_ref(document, "pages")) {
        pages.push_back(page_from_entry(entry));
    }
    return pages;
}

}  // namespace vornquist
