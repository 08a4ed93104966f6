#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/form.h"
#include "core/run.h"

namespace vornquist {

// A command line that cannot be read: the message says what is wrong with it.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How a whole-site run chooses its pages, in place of the page selection dialog.
struct PagePick {
    enum class Kind { none, all, categories, listed };
    Kind kind = Kind::none;
    std::vector<std::string> categories;  // names of CATEGORIES, for `categories`
    std::vector<std::string> addresses;   // the addresses the pick file lists, for `listed`
};

// What `vornquist-cli` was asked to do. The form is filled the way a user fills the window's form:
// defaults first, then every option in turn.
struct CommandLine {
    Form form;
    PagePick pick;
    bool map_only = false;
    // --resume or --update: what the run does with what an earlier run left in the project folder.
    StartKind start = StartKind::start_over;
    bool help = false;
    bool version = false;
    std::optional<std::string> api_key_file;
    bool keyring = false;  // --keyring: the key the window remembered, when no other source gives one
};

// Reads the arguments after the program name. Files named by --urls-file and --pick-file are read
// here; the key is not (see `api_key`). Throws UsageError.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The API key: the first line of --api-key-file when given, otherwise VORNQUIST_API_KEY, otherwise
// empty. It is never an argument, since arguments are visible to every user of the machine. Throws
// UsageError when the file cannot be read.
std::string api_key(const CommandLine& command_line);

// The selection list that `pick` makes of the site map, in the map's (the dialog's) order. Addresses
// of a pick file that the map lacks are returned in `missing`.
SelectionList pick_pages(const CategoryMap& map, const PagePick& pick, std::vector<std::string>& missing);

// The category map as the pretty JSON of the knowledge base: every category, in order, with its list.
std::string category_map_json(const CategoryMap& map);

// The text of --help.
std::string usage_text();

}  // namespace vornquist
