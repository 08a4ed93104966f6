// Whole runs through `work` with the AI stage, against a fake provider on the loopback interface.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/knowledge.h"
#include "pipeline/pipeline.h"
#include "tests/pipeline/ai_run.h"
#include "tests/support/fake_provider.h"

namespace vornquist {
namespace {

using testing::AiRun;
using testing::FakeProvider;

TEST(AiRun, ScrapedPagesAreRewrittenAndDownloadsKept) {
    AiRun run;
    FakeProvider provider;
    provider.reply_content(
        R"({"summary":"Widgets for everyone.","features":[{"statement":"Blue","evidence":"blue widgets"},)"
        R"({"statement":"Invented","evidence":"red widgets"}]})");
    run.request.options.provider = "Custom OpenAI-compatible API";
    run.request.api_key = "  local-key ";
    run.request.options.model = "local-model";
    run.request.options.endpoint = provider.url("/v1/chat/completions");
    run.request.urls = {run.page_url(1), run.document_url(), run.page_url(2)};
    run.request.options.formats = {"kb.json", "Chunks"};

    const auto outcome = run.work();

    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_EQ(outcome.final.text(), "Package saved: " + run.request.folder.string());
    const std::string rule(41, '=');
    const std::vector<std::string> stage(outcome.lines.end() - 4, outcome.lines.end() - 1);
    EXPECT_EQ(stage, (std::vector<std::string>{rule + "\nPHASE 3: AI DATA ENHANCEMENT\n" + rule,
                                               "Custom OpenAI-compatible API cleaning page 1 of 3\u2026",
                                               "Custom OpenAI-compatible API cleaning page 3 of 3\u2026"}));
    // The stage's progress goes with its lines: the document in the middle is not sent.
    std::vector<std::pair<std::size_t, std::size_t>> cleaning;
    for (const auto& [progress, line] : outcome.progress) {
        if (progress.stage == Stage::ai_cleaning) {
            cleaning.emplace_back(progress.position, progress.total);
        }
    }
    EXPECT_EQ(cleaning, (std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}, {3, 3}}));

    const Json kb = run.kb();
    for (const int i : {0, 2}) {
        const Json& entry = kb["pages"][i];
        EXPECT_EQ(entry["content"], "Widgets for everyone.");
        EXPECT_EQ(entry["features"], Json::array({"Blue"}));
        EXPECT_EQ(entry["specifications"], Json::array());
        EXPECT_EQ(entry["scraping_method"], "Requests");
    }
    EXPECT_EQ(kb["pages"][1]["scraping_method"], "Direct Download");
    EXPECT_EQ(kb["pages"][1]["content"], "[.PDF File] Successfully downloaded to downloads/manual.pdf");
    EXPECT_EQ(kb["run_status"]["status"], "complete");
    EXPECT_FALSE(kb.contains("ai_cleaning"));
    // The chunks are cut from the rewritten texts that the package holds.
    std::vector<std::string> chunks;
    const std::string lines = testing::read_file(run.request.folder / "chunks.jsonl");
    for (std::size_t begin = 0; begin < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', begin), lines.size());
        chunks.push_back(Json::parse(lines.substr(begin, end - begin))["text"]);
        begin = end + 1;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"Widgets for everyone.", kb["pages"][1]["content"],
                                                "Widgets for everyone."}));

    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer local-key");
    EXPECT_EQ(Json::parse(requests[0].body)["messages"][1]["content"].get<std::string>().rfind(
                  "PAGE TITLE: Page 1\nSOURCE:\n", 0),
              0u);
}

TEST(AiRun, AFailingProviderLeavesThePagesAsScrapedAndTheRunGoesOn) {
    AiRun run;
    FakeProvider provider;
    provider.reply(503, "busy");
    run.request.options.provider = "OpenAI";
    run.request.api_key = "sk-test";
    run.request.options.endpoint = provider.url("/v1/chat/completions");
    run.request.urls = {run.page_url(1)};

    const auto outcome = run.work();

    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_EQ(outcome.lines[outcome.lines.size() - 2], "AI error on page 1: HTTP 503: busy");
    const Json kb = run.kb();
    EXPECT_NE(kb["pages"][0]["content"].get<std::string>().find("blue widgets"), std::string::npos);
    EXPECT_FALSE(kb.contains("ai_cleaning"));
}

TEST(AiRun, AStopDuringARequestEndsItAndTheRunFinishesTheStages) {
    AiRun run;
    FakeProvider provider;
    // Stop is pressed while the provider holds the first request open for five seconds.
    provider.handle([&run](const httplib::Request&, httplib::Response& response) {
        run.stop_signal->set();
        for (int waited = 0; waited < 100; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        response.set_content(testing::openai_reply(R"({"summary":"too late"})"), "application/json");
    });
    run.request.options.provider = "LM Studio";
    run.request.options.endpoint = provider.url("/v1/chat/completions");
    run.request.urls = {run.page_url(1), run.page_url(2)};

    const auto start = std::chrono::steady_clock::now();
    const auto outcome = run.work();

    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_EQ(outcome.final.text(), "Package saved: " + run.request.folder.string());
    // The page in progress is no failure, and the next page is not begun.
    EXPECT_NE(std::find(outcome.lines.begin(), outcome.lines.end(), "LM Studio cleaning page 1 of 2\u2026"),
              outcome.lines.end());
    for (const std::string& line : outcome.lines) {
        EXPECT_EQ(line.find("AI error"), std::string::npos) << line;
        EXPECT_EQ(line.find("page 2 of 2"), std::string::npos) << line;
    }
    EXPECT_EQ(provider.requests().size(), 1u);
    const Json kb = run.kb();
    for (const Json& entry : kb["pages"]) {
        EXPECT_NE(entry["content"].get<std::string>().find("blue widgets"), std::string::npos);
    }
    EXPECT_FALSE(kb.contains("ai_cleaning"));
}

TEST(AiRun, NoProviderNoStage) {
    AiRun run;
    run.request.options.provider = "None";
    run.request.urls = {run.page_url(1)};
    const auto outcome = run.work();
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    for (const std::string& line : outcome.lines) {
        EXPECT_EQ(line.find("PHASE 3"), std::string::npos);
    }
}

}  // namespace
}  // namespace vornquist
