/*
 * Checks a filled-in form and turns it into a run request. validation_failure reports only the
 * first problem it finds, while run_request trims and copies without checking, so a caller
 * validates first. The other functions supply defaults and tidy typed addresses.
 */
#include "core/form.h"

#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "core/providers.h"
#include "core/unicode.h"

namespace vornquist {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(unicode::trim(text));
}

}  // namespace

std::string Form::default_location() {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME falls back to the root, giving "/Documents".
    const std::filesystem::path folder = home != nullptr && *home != '\0' ? home : "/";
    return (folder / "Documents").lexically_normal().string();
}

std::optional<std::string> validation_failure(const Form& form) {
    const bool any_format = !form.options.formats.empty();
    const bool crawl = form.mode == MODE_CRAWL;
    // A crawl needs a home address and ignores the URL list; every other mode needs at least one
    // URL.
    const bool complete = !trimmed(form.project).empty() && any_format && (crawl || !form.urls.empty()) &&
                          (!crawl || !trimmed(form.home).empty());
    if (!complete) {
        return "Provide a project name, output format, and source URL(s).";
    }
    const std::string& provider = form.options.provider;
    if (provider != NO_PROVIDER && trimmed(form.options.model).empty()) {
        return "Select a provider and enter its model or deployment name.";
    }
    // Trimming serves this test only: a key of blanks counts as missing, but run_request passes
    // the key on as typed.
    if (provider != NO_PROVIDER && !is_keyless_provider(provider) && trimmed(form.key).empty()) {
        return "Enter the API key for the selected provider.";
    }
    return std::nullopt;
}

RunRequest run_request(const Form& form) {
    RunRequest request;
    request.project_name = trimmed(form.project);
    // The save location as typed; an absolute project name stands for itself, separators nest.
    request.folder = std::filesystem::path(form.location) / request.project_name;
    request.mode = form.mode;
    request.urls = form.urls;
    request.home = trimmed(form.home);
    request.options = form.options;
    // Typed by hand, unlike the other options, which are picked from lists and boxes.
    request.options.model = trimmed(form.options.model);
    request.options.endpoint = trimmed(form.options.endpoint);
    request.api_key = form.key;
    return request;
}

void apply_provider_defaults(Form& form) {
    RunOptions& options = form.options;
    const Provider* provider = find_provider(options.provider);
    // Overwrites whatever model and endpoint the form held; a provider that is not found leaves
    // both empty.
    options.model = provider ? std::string(provider->model) : std::string();
    options.endpoint = provider ? std::string(provider->endpoint) : std::string();
}

std::string with_scheme(const std::string& typed) {
    // A leading blank stays, and only the lower-case schemes count as present.
    const bool has_scheme = typed.starts_with("http://") || typed.starts_with("https://");
    return has_scheme ? typed : "https://" + typed;
}

void remove_repeats(std::vector<std::string>& urls) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> unique;
    for (std::string& url : urls) {
        // The set keeps its own copy of the text, so moving the string out afterwards does not
        // disturb later lookups. First occurrences stay in order: a, b, a becomes a, b.
        if (seen.insert(url).second) {
            unique.push_back(std::move(url));
        }
    }
    urls = std::move(unique);
}

}  // namespace vornquist
