#include "core/run_state.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "core/files.h"
#include "core/json_reader.h"

namespace vornquist {

namespace {

namespace fs = std::filesystem;

// The whole file, or nothing when it cannot be opened.
std::optional<std::string> file_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw std::runtime_error("cannot be read");
    }
    return std::move(text).str();
}

// Member `key` of `object`, of the JSON type that `T` reads from; throws naming the member otherwise.
template <typename T>
T member(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::runtime_error("has no \"" + std::string(key) + "\"");
    }
    try {
        return found->get<T>();
    } catch (const Json::exception&) {
        throw std::runtime_error("has a \"" + std::string(key) + "\" that is " + found->type_name());
    }
}

// Bytes that are not UTF-8 (an address a server redirected to, say) are written as U+FFFD, as the
// snapshot writes them, so that a page and its record still match when read back.
std::string one_line(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json page_json(const Page& page) {
    Json images = Json::array();
    for (const ImageCandidate& image : page.images) {
        images.push_back({{"url", image.url}, {"alt", image.alt}, {"page_url", image.page_url}});
    }
    return {{"url", page.url},
            {"title", page.title},
            {"content", page.text},
            {"images", images},
            {"scraping_method", page.method}};
}

Page page_from_json(const Json& entry) {
    if (!entry.is_object()) {
        throw std::runtime_error("has a page that is " + std::string(entry.type_name()));
    }
    Page page{member<std::string>(entry, "url"),
              member<std::string>(entry, "title"),
              member<std::string>(entry, "content"),
              {},
              member<std::string>(entry, "scraping_method")};
    for (const Json& image : member<Json>(entry, "images")) {
        page.images.push_back({member<std::string>(image, "url"), member<std::string>(image, "alt"),
                               member<std::string>(image, "page_url")});
    }
    return page;
}

Json plan_json(const RunPlan& plan) {
    Json json = {{"mode", plan.mode}, {"home", plan.home}, {"urls", plan.urls}};
    json["picked"] = plan.picked ? Json(*plan.picked) : Json(nullptr);
    json["whole_categories"] = plan.whole_categories;
    for_each_option([&](const auto& option) { json[option.key] = plan.options.*option.member; });
    return json;
}

RunPlan plan_from_json(const Json& json) {
    RunPlan plan;
    plan.mode = member<std::string>(json, "mode");
    plan.home = member<std::string>(json, "home");
    plan.urls = member<std::vector<std::string>>(json, "urls");
    if (const Json picked = member<Json>(json, "picked"); !picked.is_null()) {
        plan.picked = member<std::vector<std::string>>(json, "picked");
    }
    plan.whole_categories = member<std::vector<std::string>>(json, "whole_categories");
    for_each_option([&](const auto& option) {
        auto& value = plan.options.*option.member;
        value = member<std::remove_reference_t<decltype(value)>>(json, option.key);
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
            {"change", record.change}};
}

PageRecord record_from_json(const Json& json) {
    return {member<std::size_t>(json, "item"),          member<std::string>(json, "address"),
            member<std::string>(json, "url"),           member<std::string>(json, "etag"),
            member<std::string>(json, "last_modified"), member<std::string>(json, "content_hash"),
            member<std::string>(json, "change")};
}

// Reads `name` in `folder` as JSON of this version; throws saying why it is not.
Json versioned_json(const fs::path& folder, std::string_view name) {
    const Json json = read_state_json(folder, name);
    if (!json.is_object()) {
        throw std::runtime_error("is not a JSON object");
    }
    const auto version = json.find("version");
    if (version == json.end() || !version->is_number_integer() || *version != RUN_STATE_VERSION) {
        throw std::runtime_error("is of another version than " + std::to_string(RUN_STATE_VERSION));
    }
    return json;
}

}  // namespace

Json read_state_json(const fs::path& folder, std::string_view name) {
    const std::optional<std::string> text = file_text(folder / name);
    if (!text) {
        throw std::runtime_error("is missing");
    }
    try {
        return read_json(*text);
    } catch (const JsonReadError& failure) {
        throw std::runtime_error(std::string("is not JSON (") + failure.what() + ")");
    }
}

const std::vector<std::string>& RunPlan::items() const {
    return mode == MODE_CRAWL && picked ? *picked : urls;
}

RunPlan plan_of(const RunRequest& request) {
    RunPlan plan;
    plan.mode = request.mode;
    if (request.mode == MODE_CRAWL) {
        plan.home = request.home;
    } else {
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
    return !same_list || plan.urls == request.urls;
}

std::string rewrite_settings(const std::string& provider, const std::string& model,
                             const std::string& endpoint) {
    return provider + "\n" + model + "\n" + endpoint;
}

Json state_json(const RunState& state) {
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
    state.plan = plan_from_json(member<Json>(json, "plan"));
    state.update = member<bool>(json, "update");
    state.finished = member<std::string>(json, "finished");
    for (const Json& record : member<Json>(json, "pages")) {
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
        reading.state = state_from_json(versioned_json(folder, name));
    } catch (const std::exception& failure) {
        reading.problem = failure.what();
    }
    return reading;
}

void write_package_pages(const fs::path& folder, const std::vector<PackagePage>& pages) {
    Json list = Json::array();
    for (const PackagePage& kept : pages) {
        list.push_back({{"page", page_json(kept.page)},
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
    for (const Json& kept : member<Json>(json, "pages")) {
        PackagePage page{page_from_json(member<Json>(kept, "page")), std::nullopt,
                      member<std::string>(kept, "rewrite_hash"), member<std::string>(kept, "rewrite_by")};
        if (Json rewrite = member<Json>(kept, "rewrite"); !rewrite.is_null()) {
            page.rewrite = std::move(rewrite);
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<Page> pages_of_document(const Json& document) {
    std::vector<Page> pages;
    for (const Json& entry : member<Json>(document, "pages")) {
        pages.push_back(page_from_json(entry));
    }
    return pages;
}

std::optional<RunState> unfinished_run(const fs::path& folder) {
    std::error_code error;
    if (!fs::exists(folder / SNAPSHOT_NAME, error)) {
        return std::nullopt;
    }
    StateReading reading = read_state(folder, RUN_STATE_NAME);
    if (!reading.state || !reading.state->finished.empty()) {
        return std::nullopt;
    }
    return std::move(reading.state);
}

EarlierRun find_earlier_run(const RunRequest& request) {
    EarlierRun found;
    if (const std::optional<RunState> unfinished = unfinished_run(request.folder);
        unfinished && same_source(unfinished->plan, request, !unfinished->update)) {
        found.kind = EarlierRun::Kind::unfinished;
        found.pages_read = unfinished->pages.size();
        found.pages_planned = unfinished->plan.items().size();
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
