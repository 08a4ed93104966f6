// vornquist-cli end to end: the real program, started as a child process, against websites served on
// the loopback interface.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/progress_line.h"
#include "app/terminal_text.h"
#include "core/files.h"
#include "core/unicode.h"
#include "extraction/main_content.h"
#include "tests/support/child_process.h"
#include "tests/support/chunks_join.h"
#include "tests/support/loopback_server.h"
#include "tests/support/markdown_reader.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::LoopbackServer;
using testing::read_file;
using testing::run_child;
using testing::ScratchFolder;
using Json = nlohmann::ordered_json;

// The path comes from a macro the build defines, so the tests start the program that was built
// with them and not one found on the search path.
const std::string CLI = VORNQUIST_CLI_PATH;
// Console banners are compared as whole lines, so the length is part of the expectation: 40 or 42
// signs would fail.
const std::string RULE(41, '=');

// Splits at newlines and adds no empty entry for a final one: "a\n\nb\n" gives "a", "", "b". Empty
// text gives an empty list, so a test must know there was output, or check the size, before it
// uses an index or back().
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // On a last line without a newline, end is npos and the count is huge; substr cuts it down
        // to what is left of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// The lines that begin with "[" and a digit: one per scrape item, "[n/N] address".
std::vector<std::string> item_lines(const std::string& output) {
    std::vector<std::string> items;
    for (const std::string& line : lines_of(output)) {
        // The size test comes first because line[1] is read next. The cast is needed because
        // isdigit is undefined for negative values, which bytes of UTF-8 text can be as plain
        // char. Log lines such as "[SITEMAP] ..." fall out at the digit test.
        if (line.size() > 1 && line[0] == '[' && std::isdigit(static_cast<unsigned char>(line[1]))) {
            items.push_back(line);
        }
    }
    return items;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a child
// started afterwards finds the whole file. Binary mode keeps the bytes as given.
void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A small site: a homepage linking to a product page, a company page and a manual.
class Site {
public:
    // Routes are registered first and the server starts last. The two inner pages link only back
    // to the homepage, so a walk from "/" finds four addresses and ends.
    Site() {
        page("/", "Acme",
             "<a href=\"/products/widget\">Widget</a> <a href=\"/about\">About</a> "
             "<a href=\"/docs/manual.pdf\">Manual</a>");
        page("/products/widget", "Widget", "<a href=\"/\">Home</a>");
        page("/about", "About Acme", "<a href=\"/\">Home</a>");
        server_.http().Get("/docs/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
            // The body is no real PDF, only bytes sent with a PDF content type. The runs that pick
            // it still expect an entry for it in kb.json.
            response.set_content(std::string(20000, 'x'), "application/pdf");
        });
        server_.start();
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    std::string root() const { return "http://" + server_.authority(); }

private:
    void page(const std::string& path, const std::string& title, const std::string& links) {
        const std::string body = testing::filler_page(400, title);
        // The 14 characters cut off are the length of "</body></html>", which is put back after
        // the links so that they stand inside the body. This needs filler_page to end in exactly
        // those tags, without a newline after them.
        const std::string html = body.substr(0, body.size() - 14) + links + "</body></html>";
        // The handler holds its own copy of the html, because it is called long after this
        // function's locals are gone.
        server_.http().Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html; charset=utf-8");
        });
    }

    // The addresses from url() and root() answer only while this member lives, so a test keeps its
    // Site until the last child has ended.
    LoopbackServer server_;
};

// Each test gets a fresh fixture and with it a fresh scratch folder. Runs inside one test share
// the package folder, so a test that needs an empty one between runs has to remove it itself.
class CliTest : public ::testing::Test {
protected:
    // The package folder of these tests: {scratch}/projects/acme.
    std::vector<std::string> package_options() const {
        return {"--folder", (scratch_.path() / "projects").string(), "--project", "acme"};
    }
    fs::path package() const { return scratch_.path() / "projects" / "acme"; }

    // The package options go first and the test's own follow. A test can therefore give an option
    // again: the case with a blank --project below relies on the later value being the one that
    // counts.
    std::vector<std::string> with_package(std::vector<std::string> options) const {
        std::vector<std::string> all = package_options();
        all.insert(all.end(), options.begin(), options.end());
        return all;
    }

    // Reads and parses the file anew on each call, so it shows the package as the latest run left
    // it. Text that is not JSON throws, which fails the test.
    Json kb() const { return Json::parse(read_file(package() / "kb.json")); }

    // The options of a run without images over pages 1 to `count` of `server`, in order.
    std::vector<std::string> page_options(const LoopbackServer& server, int count) const {
        std::vector<std::string> options = with_package({"--no-images"});
        for (int n = 1; n <= count; ++n) {
            options.push_back("--url");
            options.push_back(testing::numbered_page(server, n));
        }
        return options;
    }

    // As a member of the fixture it outlives the locals of the test body, so servers and child
    // processes are gone before the folder is.
    ScratchFolder scratch_;
};

TEST_F(CliTest, CustomUrlsRunWritesTheConsoleLinesAndThePackage) {
    LoopbackServer server;
    testing::serve_numbered_pages(server);
    server.start();
    const auto page = [&](int n) { return testing::numbered_page(server, n); };
    const fs::path list = scratch_.path() / "urls.txt";
    // The list holds what a reader of it must cope with: a comment, an empty line, blanks around
    // an address, a repeat of the --url address and an address that is commented out. Only pages 2
    // and 3 are new, which makes three pages in all.
    write_text(list,
               "# pages of the test\n\n  " + page(2) + "  \n" + page(1) + "\n# " + page(9) + "\n" + page(3));

    const auto result = run_child(
        CLI, with_package({"--url", page(1), "--urls-file", list.string(), "--no-images"}), scratch_.path());

    const std::string folder = package().string();
    std::vector<std::string> expected = {
        "Starting pipeline…",
        "Project folder initialized securely at: " + folder,
        RULE,
        "PHASE 2: DEEP SCRAPING",
        RULE,
    };
    // In the order given, each address once: the list's repeat of page 1 is dropped.
    int position = 0;
    // The --url address comes before those of the file, giving 1, 2, 3. Page 1 stands second in
    // the file but keeps its first place, so "[1/3]" belongs to it.
    for (const int n : {1, 2, 3}) {
        expected.push_back("[" + std::to_string(++position) + "/3] " + page(n));
        expected.push_back("Trying requests normal: " + page(n));
        expected.push_back("Scraped with Requests: " + page(n));
    }
    expected.push_back("Files created in: " + folder);
    expected.push_back("Completed: Package saved: " + folder);

    EXPECT_EQ(result.status, 0) << result.error;
    // The whole output is compared, so an additional line, a missing one or a change of order
    // fails here. A new console message has to be added to the list above.
    EXPECT_EQ(lines_of(result.output), expected);
    EXPECT_EQ(result.error, "");
    const Json document = kb();
    ASSERT_EQ(document["pages"].size(), 3u);
    EXPECT_EQ(document["pages"][1]["title"], "Page 2");
    EXPECT_EQ(document["run_status"]["status"], "complete");
    // kb_backup.json is the snapshot an unfinished run leaves behind; after a complete run it must
    // be gone.
    EXPECT_FALSE(fs::exists(package() / "kb_backup.json"));
}

TEST_F(CliTest, MainContentKeepsEachPagesMainTextAlone) {
    LoopbackServer server;
    testing::serve_furnished_pages(server);
    server.start();
    // One page is enough here: the test is about what is kept of a page, and one page keeps the
    // chunk numbers and sections below easy to state.
    std::vector<std::string> options = page_options(server, 1);
    options.insert(options.end(), {"--main-content", "--format", "Markdown", "--format", "Chunks"});

    const auto result = run_child(CLI, options, scratch_.path());

    ASSERT_EQ(result.status, 0) << result.error;
    const std::vector<std::string> lines = lines_of(result.output);
    // Stops the test before lines[2] is read past the end. The first two lines are the start
    // message and the project folder.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              "Main content only: each page keeps its main text, without menus, banners, sidebars or "
              "footers.");
    const std::string content = kb()["pages"][0]["content"];
    // One sentence of the main text has to survive, while a word of the banner and the title of a
    // side block have to be gone. Checking only for absence would also pass on empty content.
    EXPECT_NE(content.find("Read the installation manual before the first use."), std::string::npos);
    EXPECT_EQ(content.find("cookies"), std::string::npos);
    EXPECT_EQ(content.find("Related pumps"), std::string::npos);

    // The content is Markdown that GitHub's parser reads as the page's blocks, and the chunks join back
    // to it under the page's headings.
    EXPECT_TRUE(testing::reads_back_as(testing::MarkdownReader(content),
                                       main_content_text(testing::furnished_page(1), TextForm::PLAIN)));
    EXPECT_NE(read_file(package() / "knowledge_base.md").find("# Pump 1\n\nSource: "), std::string::npos);
    std::vector<std::string> texts;
    std::vector<Json> sections;
    for (const std::string& line : lines_of(read_file(package() / "chunks.jsonl"))) {
        const Json chunk = Json::parse(line);
        EXPECT_EQ(chunk["url"], kb()["pages"][0]["url"]);
        // texts.size() is the number of chunks read before this one, so the numbers must run 0, 1,
        // 2 without a gap, in the order of the lines.
        EXPECT_EQ(chunk["chunk"], texts.size());
        texts.push_back(chunk["text"]);
        sections.push_back(chunk["section"]);
    }
    EXPECT_TRUE(testing::chunks_join_back(content, texts));
    // The comparison also fixes the number of chunks at two. The second section is the path of
    // headings down to its text, not the nearest heading alone.
    EXPECT_EQ(sections,
              (std::vector<Json>{Json::array({"Pump 1"}), Json::array({"Pump 1", "Specifications"})}));
}

TEST_F(CliTest, WholeSiteRunsPickPagesFromTheMap) {
    Site site;
    const std::string root = site.root();
    struct Case {
        std::vector<std::string> pick;
        std::vector<std::string> scraped;  // in the order of the map: category by category
    };
    // The second case names Other before Products and still expects the product page first, so the
    // order of the names has no effect. The third uses the "--pick=value" form. The package is not
    // removed between the cases, so kb.json must shrink from 4 pages to 2 to 1: a new run replaces
    // the old pages and does not add to them.
    const std::vector<Case> cases = {
        {{"--pick", "all"},
         {root + "/products/widget", root + "/about", root + "/docs/manual.pdf", root + "/"}},
        {{"--pick", "Other,Products"}, {root + "/products/widget", root + "/"}},
        {{"--pick=PDFs"}, {root + "/docs/manual.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick[0] + " " + c.pick.back());
        // The blanks around the address are deliberate: the run has to work as if they were not
        // there.
        std::vector<std::string> arguments =
            with_package({"--site", " " + site.url("/") + " ", "--no-images"});
        arguments.insert(arguments.end(), c.pick.begin(), c.pick.end());
        const auto result = run_child(CLI, arguments, scratch_.path());

        EXPECT_EQ(result.status, 0) << result.error;
        const std::vector<std::string> lines = lines_of(result.output);
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Starting pipeline…");
        EXPECT_EQ(lines[2], RULE);
        EXPECT_EQ(lines[3], "PHASE 1: MAPPING WEBSITE SITEMAP");
        EXPECT_EQ(lines.back(), "Completed: Package saved: " + package().string());
        std::vector<std::string> expected_items;
        // Builds the item lines with numbers from 1. The second case gives "[1/2]
        // .../products/widget" and "[2/2] .../".
        for (std::size_t i = 0; i < c.scraped.size(); ++i) {
            expected_items.push_back("[" + std::to_string(i + 1) + "/" + std::to_string(c.scraped.size()) +
                                     "] " + c.scraped[i]);
        }
        EXPECT_EQ(item_lines(result.output), expected_items);
        const Json document = kb();
        // The size is asserted first, so that the loop below cannot index past the pages that
        // exist.
        ASSERT_EQ(document["pages"].size(), c.scraped.size());
        for (std::size_t i = 0; i < c.scraped.size(); ++i) {
            EXPECT_EQ(document["pages"][i]["url"], c.scraped[i]);
        }
    }
}

TEST_F(CliTest, MapOnlyThenPickFile) {
    Site site;
    const std::string root = site.root();
    // Neither --folder nor --project is given, so a run that only maps must not ask for them.
    const auto mapped = run_child(CLI, {"--site", site.url("/"), "--map-only"}, scratch_.path());

    ASSERT_EQ(mapped.status, 0) << mapped.error;
    // All of standard output goes into the parser, so a single log line mixed into it would throw
    // here.
    Json map = Json::parse(mapped.output);
    std::vector<std::string> categories;
    // ordered_json keeps the keys as they stand in the text, so this checks the order the program
    // wrote; the plain json type would sort them by name. Categories without pages must be listed
    // as well.
    for (const auto& [name, list] : map.items()) {
        categories.push_back(name);
    }
    EXPECT_EQ(categories,
              (std::vector<std::string>{"Products", "Applications", "Company", "Support", "Downloads", "PDFs",
                                        "Videos", "Legal", "Blog", "Other"}));
    EXPECT_EQ(map["Products"], Json::array({root + "/products/widget"}));
    EXPECT_EQ(map["Company"], Json::array({root + "/about"}));
    EXPECT_EQ(map["PDFs"], Json::array({root + "/docs/manual.pdf"}));
    // The 17 characters are the opening brace, the newline, two blanks, the quoted name (10), the
    // colon, a blank and the bracket.
    EXPECT_EQ(map["Other"], Json::array({root + "/"}));
    // The map in the pretty form of kb.json, and the mapping log on standard error, not mixed in.
    EXPECT_EQ(mapped.output.substr(0, 17), "{\n  \"Products\": [");
    EXPECT_NE(mapped.error.find("[SITEMAP] Discovered Page 1: " + root + "/"), std::string::npos);
    EXPECT_FALSE(fs::exists(scratch_.path() / "projects"));

    // The person edits the map: the company page goes, the homepage moves to the front of the file.
    map["Company"] = Json::array();
    // The homepage moves from Other to Products and stands before the widget page. Neither change
    // may have an effect: the file says which addresses are wanted, while the site's own map gives
    // their order.
    map["Products"] = Json::array({root + "/", root + "/products/widget"});
    map["Other"] = Json::array();
    map["Blog"] = Json::array({root + "/not-mapped"});
    const fs::path pick = scratch_.path() / "pick.json";
    write_text(pick, map.dump(2));

    const auto result =
        run_child(CLI, with_package({"--site", site.url("/"), "--pick-file", pick.string(), "--no-images"}),
                  scratch_.path());

    EXPECT_EQ(result.status, 0) << result.error;
    // Scraped in the map's order, whatever the file's order; an address the map lacks is reported.
    EXPECT_EQ(item_lines(result.output),
              (std::vector<std::string>{"[1/3] " + root + "/products/widget",
                                        "[2/3] " + root + "/docs/manual.pdf", "[3/3] " + root + "/"}));
    // An unknown address is a warning on standard error and not a failure: the status above is
    // still 0 and the three known pages are scraped.
    EXPECT_NE(result.error.find("not in the site map, skipped: " + root + "/not-mapped"), std::string::npos);
    EXPECT_EQ(kb()["pages"].size(), 3u);
}

// A shop whose product page no link reaches: --sitemap finds it, --robots leaves out what the site's
// robots.txt refuses.
TEST_F(CliTest, MapOnlyWithTheSitemapAndRobotsTxt) {
    LoopbackServer server;
    // Every route is there before the server starts; the files name the site by the Host it is asked as.
    server.http().Get(".*", [](const httplib::Request& request, httplib::Response& response) {
        const std::string site = "http://" + request.get_header_value("Host");
        if (request.path == "/") {
            response.set_content(testing::filler_page(400, "Acme"), "text/html");
        } else if (request.path == "/robots.txt") {
            response.set_content("User-agent: *\nDisallow: /private/\nSitemap: " + site + "/sitemap.xml\n",
                                 "text/plain");
        } else if (request.path == "/sitemap.xml") {
            response.set_content("<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                     site + "/catalogue/pump</loc></url><url><loc>" + site +
                                     "/private/prices</loc></url></urlset>",
                                 "application/xml");
        } else {
            // This also answers for /catalogue/pump. The map lists that address on the word of the
            // sitemap, although the page itself gives a 404.
            response.status = 404;
        }
    });
    server.start();
    const std::string root = "http://" + server.authority();

    const auto mapped =
        run_child(CLI, {"--site", root + "/", "--sitemap", "--robots", "--map-only"}, scratch_.path());
    ASSERT_EQ(mapped.status, 0) << mapped.error;
    const Json map = Json::parse(mapped.output);
    EXPECT_EQ(map["Products"], Json::array({root + "/catalogue/pump"}));
    EXPECT_EQ(map["Other"], Json::array({root + "/"}));
    EXPECT_NE(mapped.error.find("Left out by robots.txt: " + root + "/private/prices"), std::string::npos);
    // The sitemap file holds two addresses, but the one robots.txt refuses is not counted, which
    // leaves 1. The walk adds the homepage, which the sitemap does not name.
    EXPECT_NE(mapped.error.find("The sitemaps gave 1 addresses; the walk from the homepage added 1."),
              std::string::npos);

    // Without the options the map is what the links give.
    const auto walked = run_child(CLI, {"--site", root + "/", "--map-only"}, scratch_.path());
    ASSERT_EQ(walked.status, 0) << walked.error;
    // The homepage of this site has no link to the product page, so a plain walk leaves the
    // category present but empty.
    EXPECT_EQ(Json::parse(walked.output)["Products"], Json::array());
}

// These mistakes are turned down before a run begins: status 2, nothing on standard output, no
// package folder, and a message with the program's name and a pointer to --help.
TEST_F(CliTest, UsageErrorsExitWithTwoAndSayWhatIsWrong) {
    const fs::path urls = scratch_.path() / "urls.txt";
    write_text(urls, "http://127.0.0.1:9/\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    // Each message is a fragment looked for anywhere in the error text, so it can begin in the
    // middle of a sentence. The last cases open without an error and fail on the first read: a
    // folder with "Is a directory", and /proc/self/mem because no memory is mapped at offset 0.
    // They check that read errors are told apart from an empty file.
    const std::vector<Case> cases = {
        {{"--colour"}, "unknown option \"--colour\""},
        {{"--url"}, "--url needs a value"},
        {{"--no-images=yes"}, "--no-images takes no value"},
        {{"--site", "http://127.0.0.1:9/", "--url", "http://127.0.0.1:9/a", "--pick", "all"},
         "--site maps a whole website; it does not go with --url or --urls-file"},
        {{"--site", "http://127.0.0.1:9/"}, "--site needs --pick all"},
        {{"--url", "http://127.0.0.1:9/", "--pick", "all"}, "choose the pages of a --site run"},
        {{"--site", "http://127.0.0.1:9/", "--map-only", "--pick", "all"}, "--map-only scrapes nothing"},
        {{"--url", "http://127.0.0.1:9/", "--resume", "--update"},
         "--resume and --update do not go together"},
        {{"--site", "http://127.0.0.1:9/", "--map-only", "--update"},
         "it does not go with --resume or --update"},
        {{"--site", "http://127.0.0.1:9/", "--resume", "--pick", "all"},
         "--resume goes on with the pages picked"},
        {{"--url", "http://127.0.0.1:9/", "--resume", "--main-content", "--format", "CSV", "--format", "JSONL"},
         "--resume goes on with the options of the interrupted run; it does not go with --main-content, "
         "--format"},
        {{"--resume", "--no-images", "--provider", "OpenAI", "--model", "m", "--endpoint", "http://127.0.0.1:9/"},
         "it does not go with --no-images, --provider, --model, --endpoint"},
        {{"--site", "http://127.0.0.1:9/", "--pick", "Products,Shop"}, "--pick: unknown category \"Shop\""},
        {{"--format", "PDF", "--url", "http://127.0.0.1:9/"},
         "--format: unknown format \"PDF\"; the formats are kb.json, "},
        {{"--provider", "openai"}, "--provider: unknown provider \"openai\""},
        {{"--api-key", "sk-visible"}, "--api-key is not accepted: arguments are visible to every user"},
        {{"--urls-file", (scratch_.path() / "missing.txt").string()},
         "--urls-file: cannot read " + (scratch_.path() / "missing.txt").string() +
             ": No such file or directory"},
        {{"--url", "http://127.0.0.1:9/", "--provider", "OpenAI", "--api-key-file",
          (scratch_.path() / "missing.key").string()},
         "--api-key-file: cannot read " + (scratch_.path() / "missing.key").string() +
             ": No such file or directory"},
        // Files that open but cannot be read.
        {{"--url", "http://127.0.0.1:9/", "--provider", "OpenAI", "--api-key-file", scratch_.path().string()},
         "--api-key-file: cannot read " + scratch_.path().string() + ": Is a directory"},
        {{"--urls-file", "/proc/self/mem"}, "--urls-file: cannot read /proc/self/mem: Input/output error"},
        {{"--site", "http://127.0.0.1:9/", "--pick-file", scratch_.path().string()},
         "--pick-file: cannot read " + scratch_.path().string() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        // Taking the first argument is possible because no case in this table has an empty list.
        SCOPED_TRACE(c.arguments[0]);
        const auto result = run_child(CLI, with_package(c.arguments), scratch_.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, "");
        // rfind with position 0 can match only at the very start, so this is a test for the prefix
        // and does not search the rest of the text.
        EXPECT_EQ(result.error.rfind("vornquist-cli: ", 0), 0u) << result.error;
        EXPECT_NE(result.error.find(c.message), std::string::npos) << result.error;
        EXPECT_NE(result.error.find("Try 'vornquist-cli --help'"), std::string::npos);
        // The key given as an argument is not repeated back either.
        EXPECT_EQ(result.error.find("sk-visible"), std::string::npos);
    }
    // Checked once after the loop: a single case that created the folder would be enough to fail
    // it.
    EXPECT_FALSE(fs::exists(package()));

    const auto help = run_child(CLI, {"--help"}, scratch_.path());
    EXPECT_EQ(help.status, 0);
    // Help asked for is a success and goes to standard output, unlike the usage errors, which
    // leave that stream empty.
    EXPECT_EQ(help.output.rfind("Usage: vornquist-cli ", 0), 0u);
    EXPECT_NE(help.output.find("VORNQUIST_API_KEY"), std::string::npos);
    const auto version = run_child(CLI, {"--version"}, scratch_.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "vornquist-cli 1.0\n");
}

// These refusals differ from usage errors: the status is 1, and standard error holds the message
// alone, without the program's name and without the pointer to --help.
TEST_F(CliTest, TheWindowsChecksWithTheWindowsMessages) {
    const fs::path key_file = scratch_.path() / "key";
    write_text(key_file, "sk-from-file\n");
    const std::string url = "http://127.0.0.1:9/";
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::pair<std::string, std::string>> environment;
        std::string message;
    };
    const std::string incomplete = "Provide a project name, output format, and source URL(s).";
    const std::string no_model = "Select a provider and enter its model or deployment name.";
    const std::string no_key = "Enter the API key for the selected provider.";
    // The cases fix the order of the checks. A blank project is reported although the key is
    // missing too, and a blank model is reported before the missing key. Leaving --model out is
    // accepted, so the first case gets as far as the key. A key made of blanks counts as none.
    const std::vector<Case> cases = {
        {{"--url", url, "--provider", "OpenAI"}, {}, no_key},
        {{"--url", url, "--provider", "Claude"}, {{"VORNQUIST_API_KEY", "   "}}, no_key},
        {{"--url", url, "--provider", "OpenAI", "--model", " "}, {}, no_model},
        {{"--url", url, "--project", "  "}, {}, incomplete},
        {{}, {}, incomplete},
        {{"--url", url, "--provider", "Gemini", "--project", ""}, {}, incomplete},
    };
    for (const Case& c : cases) {
        // The message names the case because one case has no arguments at all, so arguments[0]
        // would read past the end.
        SCOPED_TRACE(c.message);
        const auto result = run_child(CLI, with_package(c.arguments), scratch_.path(), c.environment);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.error, c.message + "\n");
    }
    EXPECT_FALSE(fs::exists(package()));
}

// The key reaches the provider and nothing else: no output line, no file of the package.
TEST_F(CliTest, TheKeyAppearsInNoOutputAndNoFile) {
    LoopbackServer server;
    server.http().Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(400, "Key page"), "text/html; charset=utf-8");
    });
    // The provider always fails, so the run passes through its error reporting, where a request
    // with its key could most easily end up in a message or a file.
    server.http().Post("/v1/chat/completions", [](const httplib::Request&, httplib::Response& response) {
        response.status = 500;
        response.set_content(R"({"error":{"message":"model overloaded"}})", "application/json");
    });
    server.start();
    const std::string key = "sk-test-5e1d0c7a9b";
    const fs::path key_file = scratch_.path() / "provider.key";
    write_text(key_file, key + "\n");
    struct Case {
        std::string name;
        std::vector<std::string> key_option;
        std::vector<std::pair<std::string, std::string>> environment;
    };
    const std::vector<Case> cases = {
        {"environment", {}, {{"VORNQUIST_API_KEY", key}}},
        {"key file", {"--api-key-file", key_file.string()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files left by the first case could satisfy the count and the search of the
        // second.
        fs::remove_all(package());
        std::vector<std::string> arguments =
            with_package({"--url", server.url("/page"), "--provider", "OpenAI", "--endpoint",
                          server.url("/v1/chat/completions"), "--no-images", "--format", "kb.json",
                          "--format", "Markdown"});
        // For the environment case the list is empty and nothing is added, so the key travels by
        // one way only in each case.
        arguments.insert(arguments.end(), c.key_option.begin(), c.key_option.end());
        const auto result = run_child(CLI, arguments, scratch_.path(), c.environment);

        // A provider that answers 500 does not fail the run: the package is saved from the scraped
        // text and the status stays 0.
        EXPECT_EQ(result.status, 0) << result.error;
        EXPECT_EQ(lines_of(result.output).back(), "Completed: Package saved: " + package().string());
        EXPECT_EQ(result.output.find(key), std::string::npos);
        EXPECT_EQ(result.error.find(key), std::string::npos);
        // The count keeps the search honest: in an empty package the loop would check nothing and
        // pass.
        int files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(package())) {
            if (entry.is_regular_file()) {
                ++files;
                EXPECT_EQ(read_file(entry.path()).find(key), std::string::npos) << entry.path();
            }
        }
        EXPECT_GE(files, 2);  // kb.json and image_map.json at least
    }
}

// What a site or a provider wrote reaches the terminal with its control characters shown as escapes and
// its broken UTF-8 replaced: it can neither set the window title, clear the screen nor overwrite a line.
TEST_F(CliTest, HostileTextReachesTheTerminalOnlyAsEscapes) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;  // after the package options
        int reply_status;                    // of the provider
        std::string reply;
        int status;         // of the program
        std::string shown;  // on standard output or standard error, when it is known
    };
    // Guards current, which the test sets on its own thread while the provider's handler reads it
    // on a thread of the server.
    std::mutex mutex;
    // Points into the cases list, which is not changed after it is built, so the pointer stays
    // good. It is null until the loop sets it, and no child runs before that.
    const Case* current = nullptr;
    // Declared after the mutex and the pointer its handler uses, so it is destroyed before them.
    LoopbackServer server;
    server.http().Get("/page", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(400, "Page"), "text/html; charset=utf-8");
    });
    server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(mutex);
        response.status = current->reply_status;
        response.set_content(current->reply, "application/json");
    });
    server.start();
    // No key is given, so this provider has to be accepted without one; the runs are expected to
    // reach the endpoint and end with status 0.
    const std::vector<std::string> ai_run = {"--url",      server.url("/page"),
                                             "--provider", "Custom OpenAI-compatible API",
                                             "--model",    "m",
                                             "--endpoint", server.url("/v1/chat/completions"),
                                             "--no-images"};
    // A title, a cleared screen, a carriage return over the line with a forged one, and CSI as a C1
    // character.
    const std::string planted = "\x1b]0;owned\x07\x1b[2J\rCompleted: Package saved: /etc\u009b1m";
    // In the expected texts the doubled backslash stands for one, so "\\x1b" is four visible
    // characters. The second case has no fixed text to look for and rests on the general check of
    // each character. The third stops at the command line with status 2, so its reply is not used.
    const std::vector<Case> cases = {
        {"a model's error body", ai_run, 500, planted, 0,
         "\\x1b]0;owned\\x07\\x1b[2J\\x0dCompleted: Package saved: /etc\\x9b1m"},
        {"a reply that is not JSON", ai_run, 200, "\xFF\xFE{\"a\x1b[2J", 0, ""},
        {"an option of the command line", {"--col\x1b]0;x\x07our"}, 0, "", 2, "\"--col\\x1b]0;x\\x07our\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Set before the child starts, so the provider's first request already finds the reply
            // of this case.
            std::lock_guard lock(mutex);
            current = &c;
        }
        fs::remove_all(package());
        const auto result = run_child(CLI, with_package(c.arguments), scratch_.path());
        EXPECT_EQ(result.status, c.status) << result.error;
        for (const std::string& text : {result.output, result.error}) {
            // Both streams must be valid UTF-8 as a whole, broken reply bytes included, before the
            // characters are looked at one by one.
            EXPECT_TRUE(unicode::is_valid_utf8(text)) << text;
            std::size_t pos = 0;
            while (pos < text.size()) {
                // Moves pos on to the next character; the loop has no other step forward.
                const char32_t character = unicode::next(text, pos);
                // Covers the C0 controls except newline and tab, then DEL and the C1 range up to
                // U+009F. C1 has to be tested on decoded characters, because in UTF-8 each is two
                // bytes and a single byte of that range can belong to an ordinary letter.
                const bool control = (character < 0x20 && character != '\n' && character != '\t') ||
                                     (character >= 0x7F && character <= 0x9F);
                EXPECT_FALSE(control)
                    << "U+" << std::hex << static_cast<unsigned>(character) << " in " << text;
            }
        }
        if (!c.shown.empty()) {
            EXPECT_NE((result.output + result.error).find(c.shown), std::string::npos)
                << result.output << result.error;
        }
    }
}

// Ctrl-C while page 2 of 4 is being read: page 2 is finished, page 3 never starts, and the package is
// written and marked as stopped. A second Ctrl-C ends the program at once, with the snapshot whole.
TEST_F(CliTest, InterruptDuringTheScrapeStage) {
    // Tells the server's handler which process to signal. It is atomic because the test sets it on
    // one thread and the handler reads it on another.
    std::atomic<ChildProcess*> child{nullptr};
    std::atomic<int> interrupts{1};
    // The requests for page 2 that are done with the child. The child may be gone before its request
    // is, after the second Ctrl-C, so each block waits for its request before the child goes.
    std::atomic<int> handled{0};
    const auto wait_for_request = [&handled](int count) {
        while (handled.load() < count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    LoopbackServer server;
    // Requests for other pages return at once. The one for page 2 is held in this callback until
    // the signals are sent and the stop message has been seen, so the interrupt arrives while that
    // page is being read.
    testing::serve_numbered_pages(server, [&](int n) {
        if (n != 2) {
            return;
        }
        ChildProcess* running = nullptr;
        // The child can ask for page 2 before the constructor has returned and its address is
        // stored, so the handler waits for the pointer.
        while ((running = child.load()) == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        for (int sent = 0; sent < interrupts.load(); ++sent) {
            kill(running->pid(), SIGINT);
            // Signals of one kind do not queue: the next goes only once this one has been seen.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // After the first signal this waits for the message. After the second the message is
            // already there, so the loop ends at once.
            while (running->standard_output().find("🛑 Stopping process") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Counted only after the last use of running, because the test may destroy the child as
        // soon as it sees the number.
        ++handled;
    });
    server.start();
    const std::vector<std::string> arguments = page_options(server, 4);
    const std::string folder = package().string();

    {
        ChildProcess once(CLI, arguments, scratch_.path());
        child = &once;
        // 130 is 128 plus the number of SIGINT, the status shells use for a program ended by
        // Ctrl-C. A stop that still saved its package returns it as well.
        EXPECT_EQ(once.wait(), 130);
        wait_for_request(1);
        // Cleared so that the request of the second child waits for its own process and does not
        // use the address of this one.
        child = nullptr;
        const std::vector<std::string> lines = lines_of(once.standard_output());
        // Pages 1 and 2 have item lines. A third would mean that the run went on to a new page
        // after the signal.
        EXPECT_EQ(item_lines(once.standard_output()).size(), 2u);
        const auto stop_line =
            std::find(lines.begin(), lines.end(), "🛑 Stopping process... finalizing current task safely.");
        ASSERT_NE(stop_line, lines.end());
        EXPECT_EQ(*(stop_line - 1), "");  // the stop message comes after an empty line, as in the console
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "WEBSITE ABANDONED: Stopped by user. Preserving successful pages."),
                  lines.end());
        EXPECT_EQ(lines.back(), "Completed: PARTIAL package saved: " + folder);
        const Json document = kb();
        EXPECT_EQ(document["run_status"]["status"], "partial");
        // Page 2 counts as successful although the signal came during its request: the page in
        // hand is finished before the stop.
        EXPECT_EQ(document["run_status"]["successful_pages"], 2);
        EXPECT_EQ(document["run_status"]["message"], "Stopped by user");
        EXPECT_FALSE(fs::exists(package() / "kb_backup.json"));
    }

    // The first block left a kb.json, and the check below expects none.
    fs::remove_all(package());
    // Set before the second child exists, so its request for page 2 finds the new number.
    interrupts = 2;
    {
        ChildProcess twice(CLI, arguments, scratch_.path());
        child = &twice;
        EXPECT_EQ(twice.wait(), 130);
        // The counter is not reset between the blocks: one request from the first child and one
        // from the second make 2.
        wait_for_request(2);
        child = nullptr;
        EXPECT_EQ(twice.standard_output().find("Completed: "), std::string::npos);
        EXPECT_FALSE(fs::exists(package() / "kb.json"));
        // The snapshot of page 1, whole.
        const Json snapshot = Json::parse(read_file(package() / "kb_backup.json"));
        ASSERT_EQ(snapshot["pages"].size(), 1u);
        EXPECT_EQ(snapshot["pages"][0]["title"], "Page 1");
    }
}

// --resume goes on with a run killed at its third page, taking its pages from the run's own plan; --update
// then reads every page again and keeps them all. Both end with the package of a run from scratch.
TEST_F(CliTest, ResumeAndUpdate) {
    const std::string folder = package().string();
    // With no package yet there is nothing to go on with. That is an error of the run, status 1,
    // and not a mistake in the arguments, which would give 2.
    const auto nothing = run_child(CLI, with_package({"--resume"}), scratch_.path());
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.error,
              "vornquist-cli: --resume: there is no unfinished run to resume in " + folder + "\n");

    std::atomic<ChildProcess*> child{nullptr};
    std::atomic<bool> kill_at_three{true};
    // Six counters so that page numbers 1 to 5 can be used as indexes; the one at 0 stays unused.
    // They count requests over several runs.
    std::array<std::atomic<int>, 6> hits{};
    LoopbackServer server;
    testing::serve_numbered_pages(server, [&](int n) {
        ++hits[static_cast<std::size_t>(n)];
        ChildProcess* running = child.load();
        // The exchange stands last, so the flag is used up only when page 3 is asked for and a
        // child is known. It then lets the kill happen once; the runs started with run_child leave
        // the pointer null and are not touched.
        if (n == 3 && running != nullptr && kill_at_three.exchange(false)) {
            kill(running->pid(), SIGKILL);
        }
    });
    server.start();
    const std::vector<std::string> arguments = page_options(server, 5);
    {
        ChildProcess killed(CLI, arguments, scratch_.path());
        child = &killed;
        // wait() reports a death by signal as 128 plus its number, here 128 + 9 = 137. SIGKILL
        // cannot be handled, so what is on the disk is what the program had saved up to then.
        EXPECT_EQ(killed.wait(), 128 + SIGKILL);
        child = nullptr;
    }
    ASSERT_TRUE(fs::exists(package() / "kb_backup.json"));

    // A damaged state is named with what is wrong with it.
    const std::string state = read_file(package() / "run_state.json");
    write_file_atomically(package() / "run_state.json", state.substr(0, state.size() / 2));
    const auto damaged = run_child(CLI, with_package({"--resume"}), scratch_.path());
    EXPECT_EQ(damaged.status, 1);
    // Compared up to the bracket only, because the details of the parse error follow it.
    EXPECT_TRUE(damaged.error.starts_with("vornquist-cli: --resume: the unfinished run in " + folder +
                                          " cannot be resumed: run_state.json is not JSON ("))
        << damaged.error;
    write_file_atomically(package() / "run_state.json", state);

    // Neither addresses nor --no-images are given: both must come from what the killed run saved.
    const auto resumed = run_child(CLI, with_package({"--resume"}), scratch_.path());
    EXPECT_EQ(resumed.status, 0) << resumed.error;
    const std::vector<std::string> lines = lines_of(resumed.output);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "Resuming the unfinished run: 2 of 5 pages already read."),
        lines.end());
    EXPECT_EQ(lines.back(), "Completed: Package saved: " + folder);
    for (int n = 1; n <= 5; ++n) {
        // Page 3 was asked for by the killed run and again by the resumed one, hence 2. Pages 1
        // and 2 were already read and stay at 1, and 4 and 5 are new. The count is taken before
        // the update below, which reads the pages again.
        EXPECT_EQ(hits[static_cast<std::size_t>(n)], n == 3 ? 2 : 1) << "page " << n;
    }
    // Kept as text and not as JSON, so the comparisons below are byte for byte.
    const std::string resumed_kb = read_file(package() / "kb.json");

    const auto updated = run_child(
        CLI,
        [&] {
            std::vector<std::string> update = arguments;
            update.push_back("--update");
            return update;
        }(),
        scratch_.path());
    EXPECT_EQ(updated.status, 0) << updated.error;
    const std::vector<std::string> update_lines = lines_of(updated.output);
    ASSERT_GE(update_lines.size(), 2u);
    // The summary is the last line but one, before the "Completed" line. All five pages count as
    // unchanged because the server sends the same text again.
    EXPECT_EQ(update_lines[update_lines.size() - 2], "Update: 0 new, 0 changed, 5 unchanged, 0 gone, 0 failed, 0 not checked.");
    // For this to hold, kb.json must not contain anything that differs from run to run, such as a
    // time or the way the run was carried out.
    EXPECT_EQ(read_file(package() / "kb.json"), resumed_kb);
    EXPECT_TRUE(fs::exists(package() / "changes.json"));

    // Removed so that the last run starts from nothing and its result is independent of the two
    // before it.
    fs::remove_all(package());
    const auto fresh = run_child(CLI, arguments, scratch_.path());
    EXPECT_EQ(fresh.status, 0) << fresh.error;
    EXPECT_EQ(read_file(package() / "kb.json"), resumed_kb);
}

// A signal in the program's first moments, here while its list of addresses still comes through a pipe,
// stops the run as the Stop button would: the program says so, scrapes nothing and exits with 130.
TEST_F(CliTest, ASignalBeforeTheRunBeginsStopsIt) {
    LoopbackServer server;
    testing::serve_numbered_pages(server);
    server.start();
    // Without a handler the program would be gone before the list is written.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    sigaction(SIGPIPE, &ignore, &previous);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        fs::remove_all(package());
        // Each signal gets its own name, because mkfifo fails when the path already exists.
        const fs::path list = scratch_.path() / ("urls-" + std::to_string(signal));
        ASSERT_EQ(mkfifo(list.c_str(), 0600), 0);
        ChildProcess child(CLI, with_package({"--no-images", "--urls-file", list.string()}), scratch_.path());
        // The pipe opens for writing only once the program has opened it to read its options.
        const int writer = open(list.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        // Sent while the pipe is still empty, so the program has no address yet and the run cannot
        // have begun.
        kill(child.pid(), signal);
        const std::string addresses = testing::numbered_page(server, 1) + "\n";
        (void)write(writer, addresses.data(), addresses.size());
        // Closing gives the program the end of the file. Without it the program could go on
        // waiting for further lines of the list.
        close(writer);

        EXPECT_EQ(child.wait(), 130);
        const std::string output = child.standard_output();
        EXPECT_NE(output.find("🛑 Stopping process... finalizing current task safely."), std::string::npos)
            << output;
        // The list did arrive, but after the signal, so not even its first page may be started.
        EXPECT_TRUE(item_lines(output).empty()) << output;
    }
    // The setting belongs to the whole process, so the old one is put back for the tests that
    // follow.
    sigaction(SIGPIPE, &previous, nullptr);
}

// A pseudo-terminal for a child's standard error; everything written to it is collected.
class Terminal {
public:
    Terminal() {
        // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
        // program. grantpt and unlockpt must follow before the device can be opened.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        // ptsname returns a buffer that a later call overwrites, so the name is copied into the
        // path at once.
        device_ = ptsname(master_);
        // The reader keeps the terminal's buffer empty, so the child never blocks on it.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!closing_) {
                pollfd ready{master_, POLLIN, 0};
                // Waits at most 20 ms at a time, so closing_ is looked at again soon even when
                // nothing is written.
                if (poll(&ready, 1, 20) <= 0) {
                    continue;
                }
                // poll also returns for a hang-up without data. Reading is skipped then and got is
                // 0, which leads to the pause below and not to an error.
                const ssize_t got = (ready.revents & POLLIN) != 0 ? read(master_, buffer, sizeof buffer) : 0;
                if (got > 0) {
                    std::lock_guard lock(mutex_);
                    text_.append(buffer, static_cast<std::size_t>(got));
                } else {
                    // No writer yet, or none any more.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
        });
    }
    ~Terminal() {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed that the thread was reading.
        closing_ = true;
        reader_.join();
        close(master_);
    }
    const fs::path& device() const { return device_; }
    // What has arrived by now; waits a moment for the terminal to pass on what the child wrote last.
    std::string text() {
        // The pause comes before the lock; holding the mutex while sleeping would keep the reader
        // from storing the text that is being waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    int master_ = -1;
    fs::path device_;
    std::thread reader_;
    std::mutex mutex_;
    std::string text_;
    std::atomic<bool> closing_{false};
};

TEST_F(CliTest, ProgressLineOnATerminalOnly) {
    LoopbackServer server;
    // Long enough per page for a redraw or two.
    testing::serve_numbered_pages(server,
                                  [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
    server.start();
    const std::vector<std::string> arguments = page_options(server, 3);

    // Created before the child and so destroyed after it: the device exists for as long as the
    // child may write to it.
    Terminal terminal;
    // The empty list adds nothing to the environment, and the device takes the place of the
    // child's standard error. Standard output remains a pipe, so one run shows both behaviours.
    ChildProcess child(CLI, arguments, scratch_.path(), {}, terminal.device());
    ASSERT_EQ(child.wait(), 0);
    const std::string drawn = terminal.text();

    // Each item redraws the line in place; the time left is known from the second item on.
    EXPECT_NE(drawn.find("\rScraping: 1 of 3 | 0:00 elapsed\033[K"), std::string::npos) << drawn;
    // The text stops at "about " because the estimate depends on how long the first page really
    // took.
    EXPECT_NE(drawn.find("\rScraping: 2 of 3 | 0:00 elapsed | about "), std::string::npos) << drawn;
    // Two pages are done and one is left, so the estimate is a fraction of a second and shows as
    // 0:00.
    EXPECT_NE(drawn.find("\rScraping: 3 of 3 | 0:00 elapsed | about 0:00 left\033[K"), std::string::npos)
        << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;  // redrawn in place, never a new line
    EXPECT_TRUE(drawn.ends_with("\r\033[K")) << drawn;        // and gone when the program ends
    // Standard output keeps the console's lines alone.
    EXPECT_EQ(child.standard_output().find('\r'), std::string::npos);
    EXPECT_EQ(child.standard_output().find("\033"), std::string::npos);
}

TEST(TerminalText, ControlCharactersBecomeEscapesAndBrokenBytesReplacements) {
    struct Case {
        std::string text;
        std::string shown;
        std::string as_json;
    };
    // The third text needs its length of 11, because a plain literal would end at the NUL. In
    // "\xff\xc3(" each broken byte gives one replacement character and the bracket after them is
    // kept. A backslash already in the text is not doubled, so the shown form cannot be turned
    // back into the original with certainty.
    const std::vector<Case> cases = {
        {"two\nlines\tand a tab", "two\nlines\tand a tab", "two\nlines\tand a tab"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07", "\\u001b]0;title\\u0007"},
        {std::string("nul\0cr\rdel\x7f", 11), "nul\\x00cr\\x0ddel\\x7f", "nul\\u0000cr\\u000ddel\\u007f"},
        // C1 characters: CSI and next line; the characters just beyond them stay.
        {"\u009b2J\u0085\u00a0\u00e9", "\\x9b2J\\x85\u00a0\u00e9", "\\u009b2J\\u0085\u00a0\u00e9"},
        {"bad \xff\xc3( end", "bad \uFFFD\uFFFD( end", "bad \uFFFD\uFFFD( end"},
        {"C:\\x1b stays", "C:\\x1b stays", "C:\\x1b stays"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_text(c.text), c.shown);
        EXPECT_EQ(terminal_text(c.text, Escapes::json), c.as_json);
    }
}

TEST(ProgressLine, Text) {
    using std::chrono::seconds;
    // Two times are needed: elapsed is what the line shows for the whole run, while the estimate
    // is worked out from stage_elapsed alone, so slow earlier stages do not distort it.
    struct Case {
        Progress progress;
        seconds elapsed;
        seconds stage_elapsed;
        std::string text;
    };
    // The item being worked on counts as still to come. At 3 of 12, two items took 20 s, so ten
    // remain at 10 s each: 100 s, shown as 1:40. At 12 of 12, eleven took 9 s and one remains,
    // which is under a second and shows as 0:00. With 1 of 40 nothing is finished and no estimate
    // appears; mapping has none either, its 500 being only a limit. Hours appear when reached:
    // 3725 s is 1:02:05.
    const std::vector<Case> cases = {
        {{Stage::mapping, 37, 500},
         seconds(75),
         seconds(75),
         "Mapping: 37 of at most 500 addresses | 1:15 elapsed"},
        {{Stage::scraping, 1, 40}, seconds(80), seconds(0), "Scraping: 1 of 40 | 1:20 elapsed"},
        // 4 items finished in 40 s: 10 s each for the 6 still to come.
        {{Stage::scraping, 5, 10},
         seconds(95),
         seconds(40),
         "Scraping: 5 of 10 | 1:35 elapsed | about 1:00 left"},
        {{Stage::ai_cleaning, 3, 12},
         seconds(3725),
         seconds(20),
         "AI cleaning: 3 of 12 | 1:02:05 elapsed | about 1:40 left"},
        {{Stage::images, 12, 12},
         seconds(9),
         seconds(9),
         "Images: 12 of 12 | 0:09 elapsed | about 0:00 left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgressLine::text(c.progress, c.elapsed, c.stage_elapsed), c.text);
    }
}

}  // namespace
}  // namespace vornquist
