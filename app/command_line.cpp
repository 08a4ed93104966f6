/*
 * Turns the program's arguments into a filled form plus the choices that surround a run, and does
 * the small text jobs next to it: finding the API key, picking pages from a site map, printing
 * that map and the help text. Parsing looks up each argument in a table of rules, whose functions
 * write into one shared Parse record. Provider defaults, format order and checks between options
 * wait until the whole line is read, because they depend on several options at once. A wrong
 * command line leaves as a UsageError, thrown at the first problem met.
 */
#include "app/command_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "core/constants.h"
#include "core/json.h"
#include "core/json_reader.h"
#include "core/providers.h"
#include "core/unicode.h"
#include "fetch/file_descriptor.h"

namespace vornquist {

namespace {

// Lists names for an error message: "TXT" and "CSV" become "TXT, CSV", and an empty list gives
// empty text. The explicit std::string lets it take lists of strings and of string views alike.
template <typename Names>
std::string joined(const Names& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : ", ") + std::string(name);
    }
    return text;
}

// The whole file. A file that cannot be opened or read (missing, a folder, a device that refuses to be
// read) is a UsageError that names the cause: "--urls-file: cannot read /tmp: Is a directory".
std::string read_whole(const std::string& option, const std::string& file) {
    // Takes the error number by value, so that errno is copied before the message is built; the
    // string work could otherwise change it.
    const auto failure = [&](int error) {
        return UsageError(option + ": cannot read " + file + ": " + std::generic_category().message(error));
    };
    const FileDescriptor descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!descriptor.is_open()) {
        // Opening a folder for reading succeeds on Linux, so this catches a missing or forbidden
        // file, while a folder is only found out by the read below.
        throw failure(errno);
    }
    std::string contents;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t got = read(descriptor.get(), buffer.data(), buffer.size());
        // Zero bytes mean the end of the file, so an empty file returns empty text and is no
        // error.
        if (got == 0) {
            return contents;
        }
        if (got < 0) {
            if (errno == EINTR) {
                // A signal interrupted the call before it read anything; nothing is lost by asking
                // again.
                continue;
            }
            throw failure(errno);
        }
        // A read may fill only part of the buffer, and the rest holds old or unset bytes, so the
        // length has to come from `got`.
        contents.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

// One entry a line; blank lines and lines whose first visible character is "#" are left out. A "#"
// further on stays: it may be part of an address.
std::vector<std::string> listed_lines(const std::string& contents) {
    std::vector<std::string> entries;
    std::istringstream lines(contents);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string_view entry = unicode::trim(line);
        if (!entry.empty() && !entry.starts_with('#')) {
            // `entry` is a view into `line`, which the next getline overwrites; the list therefore
            // needs its own copy.
            entries.emplace_back(entry);
        }
    }
    return entries;
}

// A pick file is either a category map as --map-only prints it (edited or not) or a plain list.
std::vector<std::string> pick_file_addresses(const std::string& file) {
    const std::string contents = read_whole("--pick-file", file);
    // The first visible character decides the format: "{" means a map, and anything else is read
    // line by line. Text that starts with "{" never falls back to a plain list, so a slip made
    // while editing a map is reported and not taken for addresses.
    if (!unicode::trim(contents).starts_with('{')) {
        return listed_lines(contents);
    }
    const std::string neither =
        "--pick-file: " + file + " is neither a site map in JSON nor a list of addresses";
    Json map;
    try {
        map = read_json(contents);
    } catch (const JsonReadError& failure) {
        throw UsageError(neither + " (" + failure.what() + ")");
    }
    if (!map.is_object()) {
        throw UsageError(neither);
    }
    std::vector<std::string> addresses;
    // The category names serve only the error messages. The addresses of all categories end up in
    // one list, so moving an address to another category in the file does not change what is
    // picked.
    for (const auto& [category, list] : map.items()) {
        if (!list.is_array()) {
            throw UsageError("--pick-file: the category \"" + category + "\" in " + file + " is not a list");
        }
        for (const Json& address : list) {
            if (!address.is_string()) {
                throw UsageError("--pick-file: the category \"" + category + "\" in " + file +
                                 " holds something other than an address");
            }
            addresses.push_back(address.get<std::string>());
        }
    }
    return addresses;
}

// Reads the value of --pick. "all" counts only as the whole value: in "Blog,all" it is looked up
// as a category name like the others. Names must match CATEGORIES exactly, letter case included,
// but may have blanks around them, so "Blog, Legal" gives Blog and Legal.
PagePick category_pick(const std::string& value) {
    PagePick pick;
    if (value == "all") {
        pick.kind = PagePick::Kind::all;
        return pick;
    }
    pick.kind = PagePick::Kind::categories;
    std::istringstream names(value);
    std::string name;
    while (std::getline(names, name, ',')) {
        const std::string wanted(unicode::trim(name));
        // An empty name between two commas also fails here: "Blog,,Legal" stops at the second
        // name, with "" as the unknown category.
        if (std::find(CATEGORIES.begin(), CATEGORIES.end(), wanted) == CATEGORIES.end()) {
            throw UsageError("--pick: unknown category \"" + wanted + "\"; the categories are " +
                             joined(CATEGORIES) + ", or \"all\"");
        }
        pick.categories.push_back(wanted);
    }
    // Only an empty value gets here without a name, since getline then yields nothing at all.
    if (pick.categories.empty()) {
        throw UsageError("--pick: name \"all\" or one or more categories");
    }
    return pick;
}

// What the options have said so far, while the command line is read.
struct Parse {
    CommandLine command_line;
    std::vector<std::string> formats;  // the names given by --format, if any
    // Set by --url and --urls-file even when no address was added, so that the check against
    // --site looks at the options used and not at the list.
    bool addresses_given = false;
    // The model and the endpoint wait here until the provider's defaults are in the form. Written
    // to the form at once, they would be replaced by those defaults.
    std::optional<std::string> model;
    std::optional<std::string> endpoint;
    std::vector<std::string> run_options;  // the options given that set a run option, once each
};

// The options that set a run option; a resume takes all of these from the interrupted run.
constexpr std::array<std::string_view, 8> RUN_OPTION_NAMES = {"--no-images", "--main-content", "--format",
                                                              "--provider",  "--model",        "--endpoint",
                                                              "--sitemap",   "--robots"};

// Collects the names in the order typed, repeats included; parse_command_line sorts that out at
// the end. The comparison is exact, so "txt" is not "TXT".
void add_format(Parse& parse, const std::string& name) {
    const auto found = std::find(FORMATS.begin(), FORMATS.end(), name);
    if (found == FORMATS.end()) {
        throw UsageError("--format: unknown format \"" + name + "\"; the formats are " + joined(FORMATS));
    }
    parse.formats.push_back(name);
}

// Stores only the name. The defaults that belong to it are applied after the last argument, so a
// later --provider simply replaces an earlier one.
void choose_provider(Parse& parse, const std::string& name) {
    if (std::find(PROVIDERS.begin(), PROVIDERS.end(), name) == PROVIDERS.end()) {
        throw UsageError("--provider: unknown provider \"" + name + "\"; the providers are " +
                         joined(PROVIDERS));
    }
    parse.command_line.form.options.provider = name;
}

// Giving the same option twice is harmless: with `chosen` at resume, a second --resume passes,
// while --update differs from both start_over and resume and throws.
void choose_start(Parse& parse, StartKind start) {
    StartKind& chosen = parse.command_line.start;
    if (chosen != StartKind::start_over && chosen != start) {
        throw UsageError("--resume and --update do not go together");
    }
    chosen = start;
}

// Names the option but leaves out what followed it, so the message does not put the key on the
// screen or in a job's log.
void refuse_key_argument(Parse&, const std::string& option, const std::string&) {
    throw UsageError(option +
                     " is not accepted: arguments are visible to every user of the machine; give the key in "
                     "VORNQUIST_API_KEY or in a file named by --api-key-file");
}

// Whether an option takes a value: a flag takes none, and an option that is refused outright is refused
// before anything after it is read.
enum class Takes { nothing, value, refused };

// One option: its name, what follows it, and what it does to the form or the command line. `apply` gets
// the option as written, for its messages, and its value (empty for a flag).
using Text = const std::string&;
struct OptionRule {
    std::string_view name;
    Takes takes;
    // A plain function pointer, which keeps the table constexpr. The lambdas in it can therefore
    // capture nothing and must reach all state through `parse`.
    void (*apply)(Parse& parse, Text option, Text value);
};

// The rules are searched by exact name, so their order carries no meaning. An option added here
// that sets a run option must also go into RUN_OPTION_NAMES, or --resume will not refuse it, and
// into usage_text, which is written by hand.
constexpr std::array OPTIONS = {
    OptionRule{"--help", Takes::nothing, [](Parse& p, Text, Text) { p.command_line.help = true; }},
    OptionRule{"-h", Takes::nothing, [](Parse& p, Text, Text) { p.command_line.help = true; }},
    OptionRule{"--version", Takes::nothing, [](Parse& p, Text, Text) { p.command_line.version = true; }},
    OptionRule{"--folder", Takes::value, [](Parse& p, Text, Text v) { p.command_line.form.location = v; }},
    OptionRule{"--project", Takes::value, [](Parse& p, Text, Text v) { p.command_line.form.project = v; }},
    OptionRule{"--url", Takes::value,
               [](Parse& p, Text, Text v) {
                   p.command_line.form.urls.push_back(with_scheme(v));
                   p.addresses_given = true;
               }},
    OptionRule{"--urls-file", Takes::value,
               [](Parse& p, Text option, Text v) {
                   for (const std::string& address : listed_lines(read_whole(option, v))) {
                       p.command_line.form.urls.push_back(with_scheme(address));
                   }
                   // A file of nothing but comments adds no address and still counts as given, so
                   // it does not go with --site either.
                   p.addresses_given = true;
               }},
    OptionRule{"--site", Takes::value,
               [](Parse& p, Text, Text v) {
                   p.command_line.form.mode = std::string(MODE_CRAWL);
                   p.command_line.form.home = v;
               }},
    OptionRule{"--no-images", Takes::nothing,
               [](Parse& p, Text, Text) { p.command_line.form.options.images = false; }},
    OptionRule{"--main-content", Takes::nothing,
               [](Parse& p, Text, Text) { p.command_line.form.options.main_content = true; }},
    OptionRule{"--sitemap", Takes::nothing,
               [](Parse& p, Text, Text) { p.command_line.form.options.sitemap = true; }},
    OptionRule{"--robots", Takes::nothing,
               [](Parse& p, Text, Text) { p.command_line.form.options.robots = true; }},
    OptionRule{"--format", Takes::value, [](Parse& p, Text, Text v) { add_format(p, v); }},
    OptionRule{"--provider", Takes::value, [](Parse& p, Text, Text v) { choose_provider(p, v); }},
    OptionRule{"--model", Takes::value, [](Parse& p, Text, Text v) { p.model = v; }},
    OptionRule{"--endpoint", Takes::value, [](Parse& p, Text, Text v) { p.endpoint = v; }},
    OptionRule{"--api-key-file", Takes::value,
               [](Parse& p, Text, Text v) { p.command_line.api_key_file = v; }},
    OptionRule{"--keyring", Takes::nothing, [](Parse& p, Text, Text) { p.command_line.keyring = true; }},
    OptionRule{"--api-key", Takes::refused, refuse_key_argument},
    OptionRule{"--key", Takes::refused, refuse_key_argument},
    OptionRule{"--pick", Takes::value,
               [](Parse& p, Text, Text v) { p.command_line.pick = category_pick(v); }},
    OptionRule{"--pick-file", Takes::value,
               [](Parse& p, Text, Text v) {
                   // The last of --pick and --pick-file wins. This one leaves categories named
                   // earlier in place, but pick_pages ignores them once the kind is `listed`;
                   // --pick replaces the whole PagePick, addresses included.
                   p.command_line.pick.kind = PagePick::Kind::listed;
                   // The addresses are kept as the file has them, with no scheme added, because
                   // pick_pages compares them literally with those of the map.
                   p.command_line.pick.addresses = pick_file_addresses(v);
               }},
    OptionRule{"--map-only", Takes::nothing, [](Parse& p, Text, Text) { p.command_line.map_only = true; }},
    OptionRule{"--resume", Takes::nothing, [](Parse& p, Text, Text) { choose_start(p, StartKind::resume); }},
    OptionRule{"--update", Takes::nothing, [](Parse& p, Text, Text) { choose_start(p, StartKind::update); }},
};

// The options that go together only in some ways: a whole-site run maps and picks, a run of typed
// addresses does neither.
void check_combination(const CommandLine& command_line, bool addresses_given,
                       const std::vector<std::string>& run_options) {
    // The checks run from top to bottom and the first that fails is the one reported. For example,
    // "--resume --pick all" without --site breaks two rules, and the user hears about --resume.
    const bool crawl = command_line.form.mode == MODE_CRAWL;
    const bool picked = command_line.pick.kind != PagePick::Kind::none;
    const bool resume = command_line.start == StartKind::resume;
    if (command_line.map_only && command_line.start != StartKind::start_over) {
        throw UsageError("--map-only scrapes nothing; it does not go with --resume or --update");
    }
    if (resume && picked) {
        throw UsageError(
            "--resume goes on with the pages picked before; it does not go with --pick or --pick-file");
    }
    if (resume && !run_options.empty()) {
        throw UsageError("--resume goes on with the options of the interrupted run; it does not go with " +
                         joined(run_options));
    }
    if (crawl && addresses_given) {
        throw UsageError("--site maps a whole website; it does not go with --url or --urls-file");
    }
    if (!crawl && (command_line.map_only || picked)) {
        throw UsageError("--pick, --pick-file and --map-only choose the pages of a --site run");
    }
    if (crawl && command_line.map_only && picked) {
        throw UsageError("--map-only scrapes nothing; it does not go with --pick or --pick-file");
    }
    // A resume is let through because it already has its pages. An update is not: it maps the site
    // again and needs to be told what to pick.
    if (crawl && !command_line.map_only && !picked && !resume) {
        throw UsageError(
            "--site needs --pick all, --pick CATEGORY[,CATEGORY...], --pick-file FILE or --map-only");
    }
}

}  // namespace

// Works in two passes: the loop applies the arguments one by one, from left to right, and the code
// after it settles what needs the complete line. Files named by --urls-file and --pick-file are
// read during the loop, so an unreadable one is reported before any clash between options.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    Parse parse;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string option = arguments[i];
        std::optional<std::string> attached;  // the value of "--option=value"
        // Splits at the first "=" only, so "--model=a=b" gives the option "--model" and the value
        // "a=b". Short options are not split: "-h=x" is looked up whole and is unknown.
        if (const std::size_t equals = option.find('=');
            option.starts_with("--") && equals != std::string::npos) {
            // The value has to be copied out before the next line cuts it off the option.
            attached = option.substr(equals + 1);
            option.resize(equals);
        }
        const auto rule =
            std::find_if(OPTIONS.begin(), OPTIONS.end(),
                         [&option](const OptionRule& candidate) { return candidate.name == option; });
        if (rule == OPTIONS.end()) {
            throw UsageError("unknown option \"" + option + "\"");
        }
        std::string value;
        if (rule->takes == Takes::value) {
            // Being an optional, `attached` tells "--model=" (an empty value) from "--model" (the
            // value is the next argument).
            if (attached) {
                value = *attached;
            } else if (i + 1 < arguments.size()) {
                // Takes the next argument whatever it looks like, leading dashes included, and
                // moves the loop past it so that it is not read as an option.
                value = arguments[++i];
            } else {
                throw UsageError(option + " needs a value");
            }
        } else if (rule->takes == Takes::nothing && attached) {
            throw UsageError(option + " takes no value");
        }
        // For a refused option `value` is still empty here, even if one was attached, and its
        // function always throws.
        rule->apply(parse, option, value);
        // `option` has lost its "=value" by now, so "--format=TXT" is recognised too. The second
        // search keeps a repeated --format from appearing twice in the message about --resume.
        if (std::find(RUN_OPTION_NAMES.begin(), RUN_OPTION_NAMES.end(), option) != RUN_OPTION_NAMES.end() &&
            std::find(parse.run_options.begin(), parse.run_options.end(), option) == parse.run_options.end()) {
            parse.run_options.push_back(option);
        }
    }
    CommandLine& command_line = parse.command_line;
    // Help and version skip the checks below, so "--help" works without any address. The loop has
    // already read the whole line, though, and an unknown option beside it still fails.
    if (command_line.help || command_line.version) {
        return command_line;
    }

    // As in the window: picking a provider fills in its model and endpoint, and what the user types
    // afterwards replaces them.
    Form& form = command_line.form;
    apply_provider_defaults(form);
    // Only an option that was not given falls back to the default; an empty value, as in
    // "--model=", replaces it with empty text.
    form.options.model = parse.model.value_or(form.options.model);
    form.options.endpoint = parse.endpoint.value_or(form.options.endpoint);
    if (!parse.formats.empty()) {
        // The formats named replace the default one, ticked as in the window: in FORMATS order, once each.
        form.options.formats.clear();
        for (const std::string_view name : FORMATS) {
            if (std::find(parse.formats.begin(), parse.formats.end(), name) != parse.formats.end()) {
                form.options.formats.emplace_back(name);
            }
        }
    }
    // Has to follow the loop, when the addresses of all --url and --urls-file options are together
    // and have their schemes.
    remove_repeats(form.urls);
    check_combination(command_line, parse.addresses_given, parse.run_options);
    return command_line;
}

// A file named by --api-key-file decides alone: if its first line is empty the result is empty,
// and the environment is not asked. An empty result means that no key was found here; --keyring is
// not looked at.
std::string api_key(const CommandLine& command_line) {
    if (command_line.api_key_file) {
        const std::string contents = read_whole("--api-key-file", *command_line.api_key_file);
        // Without a line break find returns npos, and substr then takes the whole text.
        // "abc\r\nnote" gives "abc\r", and the next step drops the "\r" that Windows line ends
        // leave behind.
        std::string key = contents.substr(0, contents.find('\n'));
        if (key.ends_with('\r')) {
            key.pop_back();
        }
        return key;
    }
    const char* key = std::getenv("VORNQUIST_API_KEY");
    // getenv returns null for a variable that is not set, and a std::string must not be built from
    // null.
    return key != nullptr ? key : "";
}

// Returns the picked addresses in the order of the map, not of the pick, and fills `missing` with
// the listed ones that the map lacks. With Blog holding a and b, Legal holding c, and a list of c,
// x, a, the selection is a, c and `missing` is x. A pick of kind `none` selects nothing.
SelectionList pick_pages(const CategoryMap& map, const PagePick& pick, std::vector<std::string>& missing) {
    const std::unordered_set<std::string> categories(pick.categories.begin(), pick.categories.end());
    const std::unordered_set<std::string> listed(pick.addresses.begin(), pick.addresses.end());
    std::unordered_set<std::string> in_map;
    SelectionList selection;
    for (const auto& [category, addresses] : map) {
        for (const std::string& address : addresses) {
            // Recorded whether or not the address is taken, because `missing` asks what the map
            // holds and not what was selected.
            in_map.insert(address);
            const bool taken = pick.kind == PagePick::Kind::all ||
                               (pick.kind == PagePick::Kind::categories && categories.contains(category)) ||
                               (pick.kind == PagePick::Kind::listed && listed.contains(address));
            if (taken) {
                selection.push_back(address);
            }
        }
    }
    // Drops what the caller's list held before, so the result describes this pick alone.
    missing.clear();
    for (const std::string& address : pick.addresses) {
        if (!in_map.contains(address)) {
            missing.push_back(address);
        }
    }
    return selection;
}

// Prints the form that pick_file_addresses reads back: one object with a list of addresses for
// each category. A change to this shape has to be made in both places.
std::string category_map_json(const CategoryMap& map) {
    // Starts as an object, so that a map without categories still comes out as one and not as
    // null.
    Json document = Json::object();
    for (const auto& [category, addresses] : map) {
        document[category] = addresses;
    }
    return pretty_json(document);
}

// The raw string is returned exactly as laid out, line breaks and indents included. The
// categories, formats and providers in it are typed out, not taken from CATEGORIES, FORMATS and
// PROVIDERS, so a change to those lists needs one here too.
std::string usage_text() {
    return R"(Usage: vornquist-cli [OPTION]... --url URL [--url URL]...
       vornquist-cli [OPTION]... --urls-file FILE
       vornquist-cli [OPTION]... --site HOME --pick all|CATEGORY[,CATEGORY...]
       vornquist-cli [OPTION]... --site HOME --pick-file FILE
       vornquist-cli --site HOME --map-only
Turns the pages of a website into a source-grounded knowledge package in DIR/NAME, as the Vornquist
window does, without a display. The log goes to standard output as the window's console shows it.

Where the package goes:
  --folder DIR          save location (default: ~/Documents)
  --project NAME        project folder inside it (default: knowledge-project)
Where the pages come from:
  --url URL             an address to scrape; repeatable ("https://" is added when no scheme is given)
  --urls-file FILE      addresses to scrape, one a line; "#" starts a comment line
  --site HOME           map the whole website from its homepage, then scrape the pages picked:
  --pick all            every address of the site map
  --pick CATEGORY,...   whole categories: Products, Applications, Company, Support, Downloads, PDFs,
                        Videos, Legal, Blog, Other
  --pick-file FILE      the addresses FILE lists (a --map-only map, edited, or one address a line)
  --map-only            print the site map as JSON on standard output and exit; the log goes to
                        standard error
  --sitemap             a --site map starts with the addresses of the site's sitemaps (those its
                        robots.txt names, else /sitemap.xml), then the walk from the homepage adds
                        what they lack
  --robots              keep to robots.txt: leave out every page a site's robots.txt keeps from
                        Vornquist, and wait as long between requests as its Crawl-delay asks (30 s
                        at most)
Keeping a package current:
  --resume              go on with the unfinished run of the project where it stopped, with its
                        pages and options; the source options may be left out
  --update              read again only the pages that changed since the package was made (a
                        --site run maps the site again and picks as told); changes.json lists the
                        new, changed, unchanged and gone addresses
What is written:
  --no-images           skip the product images
  --main-content        keep only each page's main text, as Markdown: no menus, banners, sidebars,
                        related lists or footers
  --format NAME         an output file; repeatable: kb.json (the default), Markdown, TXT, CSV, JSONL,
                        FAQ, "Q&A dataset", Chunks
AI rewrite:
  --provider NAME       None (the default), OpenAI, Gemini, Claude, OpenRouter, Groq, Mistral, Cohere,
                        DeepSeek, xAI, "Azure OpenAI", Ollama, "LM Studio", "Custom OpenAI-compatible API";
                        fills in its default model and endpoint
  --model NAME          model or deployment name, in place of the default
  --endpoint URL        endpoint address, in place of the default
  --api-key-file FILE   read the API key from the first line of FILE; otherwise it comes from the
                        environment variable VORNQUIST_API_KEY (never from an argument)
  --keyring             when neither gives a key, use the one that the window remembers for the
                        provider in the desktop's keyring

  --help                show this text and exit
  --version             show the version and exit

Exit status: 0 when the package was saved, 1 on an error, 2 for a wrong command line, 130 when
stopped. The first Ctrl-C or SIGTERM stops the run as the window's Stop button does; a second one
ends the program at once.
)";
}

}  // namespace vornquist
