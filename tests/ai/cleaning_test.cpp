/*
 * Exercises `clean_with_ai` and `verified` against a local fake provider, from the request sent to
 * the document returned. Most tests build a document with `knowledge_from`, script the provider's
 * reply, run `clean` and compare pages, log lines and requests. Provider, log and stop signal are
 * new for each test but shared by the calls within it, so request counts add up and the log is
 * cleared between phases.
 */
#include "ai/cleaning.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_reader.h"
#include "core/knowledge.h"
#include "core/page.h"
#include "core/unicode.h"
#include "tests/support/fake_provider.h"
#include "tests/support/forked.h"
#include "tests/support/nested_json.h"
#include "tests/support/recording.h"

namespace vornquist {
namespace {

using testing::FakeProvider;
using testing::LogLines;
using testing::nested_arrays;
using testing::openai_reply;

// The quotation marks, line breaks and doubled space after "sizes:" matter: the evidence in the
// replies below has to match this text character for character.
const std::string PAGE_TEXT =
    "Acme makes blue widgets.\nEvery widget ships with a \"Quick start\" guide.\n"
    "Widget sizes:  10 mm and 20 mm.";

// The method decides whether a page is cleaned: "Direct Download" marks an entry that the stage
// skips.
Page page(const std::string& title, const std::string& text, const std::string& method = "Requests") {
    return Page{"https://acme.example/" + title, title, text, {}, method};
}

// Asks the fake provider, as "LM Studio" with no key, and collects the log.
class CleaningTest : public ::testing::Test {
protected:
    Json clean(const Json& document) {
        return clean_with_ai(document, "LM Studio", "", "local-model", provider_.url("/v1/chat/completions"),
                             log_.sink(), stop_);
    }

    FakeProvider provider_;
    LogLines log_;
    StopSignal stop_;
};

// Covers the plain good case for two pages: texts are trimmed, statements with evidence are kept
// as bare strings, and members outside the rewritten ones stay as they were.
TEST_F(CleaningTest, RewritesEveryScrapedPageWithVerifiedFacts) {
    const Json document = knowledge_from({page("One", PAGE_TEXT), page("Two", PAGE_TEXT)}, "acme");
    const Json before = document;
    // One reply serves both pages. The summary and the first statement are padded to show the
    // trimming, while the evidence repeats the page exactly, doubled space included. The
    // "keywords" member must not reach the document.
    provider_.reply_content(R"({
        "summary": "  Acme sells widgets.  ",
        "features": [{"statement": " Blue widgets ", "evidence": "blue widgets"}],
        "specifications": [{"statement": "Two sizes", "evidence": "Widget sizes:  10 mm and 20 mm."}],
        "applications": [],
        "components": [{"statement": "A guide", "evidence": "a \"Quick start\" guide"}],
        "keywords": ["ignored"]
    })");

    const Json cleaned = clean(document);

    EXPECT_EQ(document, before);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"LM Studio cleaning page 1 of 2\u2026",
                                                    "LM Studio cleaning page 2 of 2\u2026"}));
    ASSERT_EQ(cleaned["pages"].size(), 2u);
    for (const Json& entry : cleaned["pages"]) {
        EXPECT_EQ(entry["content"], "Acme sells widgets.");
        EXPECT_EQ(entry["features"], Json::array({"Blue widgets"}));
        EXPECT_EQ(entry["specifications"], Json::array({"Two sizes"}));
        EXPECT_EQ(entry["applications"], Json::array());
        EXPECT_EQ(entry["components"], Json::array({"A guide"}));
    }
    // The entry keeps its members in their order; nothing else of the document changes.
    std::vector<std::string> keys;
    for (const auto& [key, value] : cleaned["pages"][0].items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"url", "title", "content", "features", "specifications",
                                              "applications", "components", "images", "scraping_method"}));
    EXPECT_EQ(cleaned["pages"][0]["url"], document["pages"][0]["url"]);
    EXPECT_EQ(cleaned["keywords"], document["keywords"]);

    // What the model was sent.
    const auto requests = provider_.requests();
    // One request per page, in page order, so the first holds page "One".
    ASSERT_EQ(requests.size(), 2u);
    const Json body = Json::parse(requests[0].body);
    EXPECT_EQ(body["model"], "local-model");
    EXPECT_EQ(body["messages"][0]["content"], CLEANING_INSTRUCTIONS);
    EXPECT_EQ(body["messages"][1]["content"], "PAGE TITLE: One\nSOURCE:\n" + PAGE_TEXT);
}

// Evidence is checked against the same excerpt that the model was sent, not against the full page
// text.
TEST_F(CleaningTest, TheExcerptIsTheFirst18000Characters) {
    // Two-byte characters, so that a cut by bytes would come out at a different place.
    std::string text;
    for (int i = 0; i < 17990; ++i) {
        text += "é";
    }
    // 17990 two-byte characters and the ten of "ending of " make exactly 18000 characters, but
    // 35990 bytes.
    const std::string excerpt = text + "ending of ";
    ASSERT_EQ(unicode::length(excerpt), SOURCE_EXCERPT_LENGTH);
    // The page now runs on past the cut, so "ending of the" begins inside the excerpt and ends
    // outside it, and "and beyond it" lies wholly outside. Only the first fact, which ends at the
    // cut, may survive.
    text += "ending of the excerpt and beyond it";
    provider_.reply_content(R"({"features": [
        {"statement": "inside", "evidence": "éending of "},
        {"statement": "across the cut", "evidence": "ending of the"},
        {"statement": "beyond", "evidence": "and beyond it"}]})");

    // The title, too, is cut in the prompt.
    std::string title;
    // The first half is "€" and the second "t", so a single "t" in the cut title shows that the
    // cut came too late.
    for (std::size_t i = 0; i < 2 * PROMPT_TITLE_LENGTH; ++i) {
        title += i < PROMPT_TITLE_LENGTH ? "€" : "t";
    }
    Page long_page = page("Long", text);
    long_page.title = title;

    const Json cleaned = clean(knowledge_from({long_page}, "acme"));

    const auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(
        Json::parse(requests[0].body)["messages"][1]["content"],
        "PAGE TITLE: " + std::string(unicode::cut(title, PROMPT_TITLE_LENGTH)) + "\nSOURCE:\n" + excerpt);
    // The expected prompt above is built with `unicode::cut` itself, so this checks that function
    // on its own.
    EXPECT_EQ(unicode::cut(title, PROMPT_TITLE_LENGTH).find('t'), std::string_view::npos);
    // The cut applies to the prompt alone; the entry keeps its full title.
    EXPECT_EQ(cleaned["pages"][0]["title"], title);
    EXPECT_EQ(cleaned["pages"][0]["features"], Json::array({"inside"}));
}

// A fact counts only if its evidence is a non-blank, literal part of the excerpt and its statement
// is a non-blank string. Entries that fail are dropped one by one without harm to their
// neighbours.
TEST_F(CleaningTest, EvidenceCheck) {
    const std::string excerpt = "Line one says \"hello\" to the World.\nLine two  has doubled spaces.";
    // The blank cases use evidence that does occur in the excerpt: a line break after "World." and
    // two spaces in "two  has". They fail for being blank, not for being absent. " Line one" fails
    // because the excerpt starts without a space, which shows that evidence is compared untrimmed.
    const Json reply = Json::parse(R"({"features": [
        {"statement": "exact", "evidence": "says \"hello\" to the World."},
        {"statement": "case differs", "evidence": "to the world."},
        {"statement": "curly quotes", "evidence": "says “hello”"},
        {"statement": "single spaces", "evidence": "Line two has doubled"},
        {"statement": "doubled spaces", "evidence": "Line two  has doubled"},
        {"statement": "across lines", "evidence": "World.\nLine two"},
        {"statement": "trimmed evidence is not normalised", "evidence": " Line one"},
        {"statement": "empty evidence", "evidence": ""},
        {"statement": "white space evidence", "evidence": "\n"},
        {"statement": "blank evidence", "evidence": "  "},
        {"statement": "", "evidence": "Line one"},
        {"statement": "  \t ", "evidence": "Line one"},
        {"statement": "no evidence"},
        {"evidence": "Line one"},
        {"statement": 7, "evidence": "Line one"},
        {"statement": "number evidence", "evidence": 1},
        {"statement": "null evidence", "evidence": null},
        "a bare text",
        ["an", "array"],
        null,
        {"statement": "exact", "evidence": "Line one"},
        {"statement": "  padded  ", "evidence": "Line one says", "extra": true}
    ],
    "specifications": "one text",
    "applications": {"statement": "in an object", "evidence": "Line one"}
    })");

    // "exact" appears twice since duplicates are kept, and "padded" comes back trimmed; the order
    // is that of the reply.
    EXPECT_EQ(verified(reply, "features", excerpt),
              (std::vector<std::string>{"exact", "doubled spaces", "across lines", "exact", "padded"}));
    // A group that is a string, an object of strings or missing altogether yields no facts, in
    // contrast to the kinds below.
    EXPECT_TRUE(verified(reply, "specifications", excerpt).empty());
    EXPECT_TRUE(verified(reply, "applications", excerpt).empty());
    EXPECT_TRUE(verified(reply, "components", excerpt).empty());
    // Null, numbers and booleans cannot be walked as a list. They throw, and the stage then leaves
    // the whole page as scraped.
    for (const char* walkable_not :
         {R"({"features": null})", R"({"features": 3})", R"({"features": false})"}) {
        EXPECT_THROW(verified(Json::parse(walkable_not), "features", excerpt), std::runtime_error)
            << walkable_not;
    }
}

// Runs one page through the stage for each shape of reply and expects either a full rewrite or an
// untouched document with one error line.
TEST_F(CleaningTest, OutcomeByReplyShape) {
    struct Case {
        std::string reply;
        bool rewritten;
        std::string content;     // when rewritten
        std::string features;    // when rewritten, as JSON
        std::string error_part;  // when not
    };
    // Its evidence occurs in `PAGE_TEXT`, so each rewritten case built on it yields the one
    // feature "Blue".
    const std::string good = R"({"summary":"S","features":[{"statement":"Blue","evidence":"blue widgets"}]})";
    // A summary that is not a string is written out as JSON, so 42 becomes "42" and null becomes
    // "null". One code fence around the object is accepted, with or without "json" in either case
    // and even unclosed, but text after the closing fence is not. In the last case the enclosing
    // object takes one level, so `MAX_JSON_DEPTH - 1` arrays reach the bound exactly and still
    // pass.
    const std::vector<Case> cases = {
        {"{}", true, "", "[]", ""},
        {"  \n" + good + "\n\t", true, "S", R"(["Blue"])", ""},
        {R"({"summary": 42, "features": "text", "specifications": {}, "applications": [], "components": [1]})",
         true, "42", "[]", ""},
        {R"({"summary": null})", true, "null", "[]", ""},
        {R"({"summary": ["a", 1]})", true, R"(["a",1])", "[]", ""},
        {R"({"summary": "  padded  "})", true, "padded", "[]", ""},
        // Fences.
        {"```json\n" + good + "\n```", true, "S", R"(["Blue"])", ""},
        {"```\n" + good + "\n```", true, "S", R"(["Blue"])", ""},
        {"```JSON" + good + "```", true, "S", R"(["Blue"])", ""},
        {"  ```json\n\n" + good + "\n\n```  ", true, "S", R"(["Blue"])", ""},
        {"```json\n" + good, true, "S", R"(["Blue"])", ""},
        {"```json\n" + good + "\n``` and a remark", false, "", "", "parse error"},
        {"```json5\n" + good + "\n```", false, "", "", "parse error"},
        {"```json x\n" + good + "\n```", false, "", "", "parse error"},
        {good + "\n```", false, "", "", "parse error"},
        // Not exactly one JSON value.
        {"", false, "", "", "parse error"},
        {"Here it is: " + good, false, "", "", "parse error"},
        {good + " " + good, false, "", "", "parse error"},
        {"\xEF\xBB\xBF" + good, false, "", "", "byte-order mark"},
        // Not an object.
        {"[1, 2]", false, "", "", "The reply is array, not a JSON object"},
        {"\"text\"", false, "", "", "The reply is string, not a JSON object"},
        {"3", false, "", "", "not a JSON object"},
        {"true", false, "", "", "not a JSON object"},
        {"null", false, "", "", "not a JSON object"},
        // A fact group that cannot be walked spoils the whole page, even after good groups.
        {R"({"summary":"S","features":[{"statement":"Blue","evidence":"blue widgets"}],"components":null})",
         false, "", "", "\"components\" is null"},
        {R"({"specifications": 3})", false, "", "", "\"specifications\" is number"},
        {R"({"applications": true})", false, "", "", "\"applications\" is boolean"},
        // Nested deeper than the bound: refused while reading, before anything is copied or written out.
        {R"({"summary": )" + nested_arrays(100000) + "}", false, "", "", "nests deeper than 256 levels"},
        {R"({"keywords": )" + nested_arrays(300000) + R"(, "summary": "x"})", false, "", "",
         "nests deeper than 256 levels"},
        {R"({"x": )" + nested_arrays(1000000) + R"(, "summary": "x"})", false, "", "",
         "nests deeper than 256 levels"},
        {R"({"summary": )" + nested_arrays(MAX_JSON_DEPTH - 1) + "}", true, nested_arrays(MAX_JSON_DEPTH - 1),
         "[]", ""},
    };
    for (const Case& c : cases) {
        // Some replies run to a million characters and more, so only their start goes into a
        // failure message.
        SCOPED_TRACE(c.reply.substr(0, 100));
        provider_.reply_content(c.reply);
        const Json document = knowledge_from({page("One", PAGE_TEXT)}, "acme");

        // In a child of its own, so that a reply that crashes the stage fails this case alone.
        const testing::ForkedResult result = testing::run_forked([&] {
            // The child works on a copy of the fixture, which still holds the lines of the case
            // before. Its own lines never reach the parent's `log_`, so they travel back in the
            // JSON answer and are put in place after the fork.
            log_.lines.clear();
            return Json{{"cleaned", clean(document)}, {"log", log_.lines}}.dump();
        });
        ASSERT_EQ(result.status, 0);
        const Json outcome = Json::parse(result.answer);
        const Json& cleaned = outcome["cleaned"];
        log_.lines = outcome["log"].get<std::vector<std::string>>();

        const Json& entry = cleaned["pages"][0];
        if (c.rewritten) {
            // The single line is the progress line; a second one would be an error.
            EXPECT_EQ(log_.lines.size(), 1u);
            EXPECT_EQ(entry["content"], c.content);
            EXPECT_EQ(entry["features"].dump(), c.features);
            for (const char* group : {"specifications", "applications", "components"}) {
                EXPECT_EQ(entry[group], Json::array()) << group;
            }
        } else {
            // The whole document is compared, so a page that fails halfway must not keep the
            // groups already read.
            EXPECT_EQ(cleaned, document);
            ASSERT_EQ(log_.lines.size(), 2u);
            // `rfind` from position 0 can match only at the start, which makes this a prefix test.
            EXPECT_EQ(log_.lines[1].rfind("AI error on page 1: ", 0), 0u) << log_.lines[1];
            EXPECT_NE(log_.lines[1].find(c.error_part), std::string::npos) << log_.lines[1];
        }
    }
}

// A failed page costs one error line and the next page is still tried.
TEST_F(CleaningTest, FailedRequestsLeaveThePageAsScrapedAndTheStageGoesOn) {
    const Json document = knowledge_from({page("One", PAGE_TEXT), page("Two", PAGE_TEXT)}, "acme");
    provider_.reply(500, "model overloaded");
    EXPECT_EQ(clean(document), document);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{
                  "LM Studio cleaning page 1 of 2\u2026", "AI error on page 1: HTTP 500: model overloaded",
                  "LM Studio cleaning page 2 of 2\u2026", "AI error on page 2: HTTP 500: model overloaded"}));

    // A keyed provider without a key: one error line per page, nothing sent.
    LogLines keyed;
    // Taken after the run above, which has already sent its requests, so that the keyless run can
    // be shown to add none.
    const std::size_t sent = provider_.requests().size();
    // The key is two spaces: a blank key counts as missing.
    EXPECT_EQ(clean_with_ai(document, "OpenAI", "  ", "m", provider_.url("/v1"), keyed.sink(), stop_),
              document);
    EXPECT_EQ(keyed.lines[1], "AI error on page 1: An API key is required for OpenAI.");
    // Two lines for each of the two pages, progress and then error.
    EXPECT_EQ(keyed.lines.size(), 4u);
    EXPECT_EQ(provider_.requests().size(), sent);
}

// Downloads take part in the numbering though nothing is asked about them: the only web page is
// the second of three entries, hence "page 2 of 3".
TEST_F(CleaningTest, DownloadedFilesAreSkippedButCounted) {
    provider_.reply_content(R"({"summary":"S"})");
    const Json document = knowledge_from({page("manual.pdf", "", "Direct Download"), page("One", PAGE_TEXT),
                                          page("clip.mp4", "", "Direct Download")},
                                         "acme");

    const Json cleaned = clean(document);

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"LM Studio cleaning page 2 of 3\u2026"}));
    EXPECT_EQ(provider_.requests().size(), 1u);
    EXPECT_EQ(cleaned["pages"][0], document["pages"][0]);
    EXPECT_EQ(cleaned["pages"][1]["content"], "S");
    EXPECT_EQ(cleaned["pages"][2], document["pages"][2]);

    // Only downloads: no request and no line at all.
    log_.lines.clear();
    const Json downloads = knowledge_from({page("manual.pdf", "", "Direct Download")}, "acme");
    EXPECT_EQ(clean(downloads), downloads);
    EXPECT_TRUE(log_.lines.empty());
    // Still the one request of the first run.
    EXPECT_EQ(provider_.requests().size(), 1u);
}

// Goes through three moments for the stop: during a request that is answered, during one that
// hangs, and before the stage begins.
TEST_F(CleaningTest, StopEndsTheStageAfterThePageInProgress) {
    const Json document =
        knowledge_from({page("One", PAGE_TEXT), page("Two", PAGE_TEXT), page("Three", PAGE_TEXT)}, "acme");
    // Stop is pressed while the first request is under way.
    provider_.handle([this](const httplib::Request&, httplib::Response& response) {
        // Set from the server's side just before the answer goes out, so the reply still arrives
        // and page one is rewritten, while pages two and three are never asked about.
        stop_.set();
        response.set_content(openai_reply(R"({"summary":"S"})"), "application/json");
    });

    const Json cleaned = clean(document);

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"LM Studio cleaning page 1 of 3\u2026"}));
    EXPECT_EQ(cleaned["pages"][0]["content"], "S");
    EXPECT_EQ(cleaned["pages"][1], document["pages"][1]);
    EXPECT_EQ(cleaned["pages"][2], document["pages"][2]);

    // Pressed while a provider keeps the request open: the request ends within a second, its page
    // and the pages after it stay as scraped, and no error is logged.
    log_.lines.clear();
    // The signal stays set until it is cleared; without this the next run would end before its
    // first request.
    stop_.clear();
    provider_.handle([](const httplib::Request&, httplib::Response& response) {
        // Holds the request open for 100 times 50 ms, five seconds in all. A stage that waited for
        // the answer would miss the limit of 2.5 seconds checked below.
        for (int waited = 0; waited < 100; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        response.set_content(openai_reply(R"({"summary":"too late"})"), "application/json");
    });
    // `clean` blocks the test's own thread, so the stop has to come from another one, 300 ms into
    // the request.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop_.set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(clean(document), document);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the checks, because destroying a thread that is still joinable ends the
    // program.
    stopper.join();
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"LM Studio cleaning page 1 of 3\u2026"}));

    // Set before the stage: nothing is asked.
    log_.lines.clear();
    // The signal is still set from the phase before.
    EXPECT_EQ(clean(document), document);
    EXPECT_TRUE(log_.lines.empty());
    // One request from each of the first two phases, none from the third.
    EXPECT_EQ(provider_.requests().size(), 2u);
}

// A document without the expected members is the caller's error, so it throws out of the stage
// instead of becoming an "AI error" line as a bad reply does.
TEST_F(CleaningTest, MalformedDocumentsThrowAndLeaveTheInputAlone) {
    provider_.reply_content(R"({"summary":"S"})");
    Json document = knowledge_from({page("One", PAGE_TEXT), page("Two", PAGE_TEXT)}, "acme");
    // Only the second page is broken, so the stage has already rewritten the first when it throws.
    document["pages"][1].erase("content");
    const Json before = document;
    EXPECT_THROW(clean(document), std::exception);
    // The first page was rewritten in the copy, never in the document given.
    EXPECT_EQ(provider_.requests().size(), 1u);
    EXPECT_EQ(document, before);

    // Neither a missing "scraping_method" nor a missing "pages" list is replaced by a default.
    Json no_method = knowledge_from({page("One", PAGE_TEXT)}, "acme");
    no_method["pages"][0].erase("scraping_method");
    EXPECT_THROW(clean(no_method), std::exception);
    EXPECT_THROW(clean(Json{{"project", "acme"}}), std::exception);
}

}  // namespace
}  // namespace vornquist
