#include "pipeline/ai_stage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/knowledge.h"
#include "core/page.h"
#include "tests/support/fake_provider.h"
#include "tests/support/recording.h"

namespace vornquist {
namespace {

using testing::FakeProvider;
using testing::LogLines;

// One scraped page and a request for "LM Studio" at the fake provider.
class AiStageTest : public ::testing::Test {
protected:
    AiStageTest() {
        request_.options.provider = "LM Studio";
        request_.options.endpoint = provider_.url("/v1/chat/completions");
        request_.options.model = "local-model";
        document_ = knowledge_from(
            {Page{"https://acme.example/One", "One", "Acme makes blue widgets.", {}, "Requests"}}, "acme");
        document_["run_status"] = Json{{"status", "complete"}};
    }

    FakeProvider provider_;
    LogLines log_;
    StopSignal stop_;
    RunRequest request_;
    Json document_;
};

TEST_F(AiStageTest, RunsOnlyWithAProviderAndWithoutStop) {
    provider_.reply_content(R"({"summary":"S"})");
    const Json scraped = document_;

    request_.options.provider = "None";
    ai_stage(document_, request_, log_.sink(), stop_);
    request_.options.provider = "LM Studio";
    stop_.set();
    ai_stage(document_, request_, log_.sink(), stop_);
    EXPECT_EQ(document_, scraped);
    EXPECT_TRUE(log_.lines.empty());
    EXPECT_TRUE(provider_.requests().empty());

    stop_.clear();
    ai_stage(document_, request_, log_.sink(), stop_);
    const std::string rule(41, '=');
    EXPECT_EQ(log_.lines, (std::vector<std::string>{rule + "\nPHASE 3: AI DATA ENHANCEMENT\n" + rule,
                                                    "LM Studio cleaning page 1 of 1\u2026"}));
    EXPECT_EQ(document_["pages"][0]["content"], "S");
    EXPECT_FALSE(document_.contains("ai_cleaning"));
}

TEST_F(AiStageTest, AFailureOfTheWholeStageIsRecordedAndTheDocumentKept) {
    provider_.reply_content(R"({"summary":"S"})");
    document_["pages"].push_back(
        Json{{"url", "https://acme.example/broken"}, {"scraping_method", "Requests"}});
    const Json scraped = document_;

    ai_stage(document_, request_, log_.sink(), stop_);

    ASSERT_EQ(log_.lines.size(), 3u);
    const std::string message = log_.lines[2];
    const std::string head = "\n\u26A0\uFE0F AI CLEANUP FAILED: ";
    const std::string tail =
        "\nThe app has safely bypassed the AI phase and saved the RAW extracted website text instead.";
    ASSERT_EQ(message.rfind(head, 0), 0u) << message;
    ASSERT_TRUE(message.ends_with(tail)) << message;
    const std::string error = message.substr(head.size(), message.size() - head.size() - tail.size());
    EXPECT_FALSE(error.empty());

    Json expected = scraped;
    expected["ai_cleaning"] = Json{{"status", "failed"}, {"error", error}};
    EXPECT_EQ(document_.dump(), expected.dump());  // pages as scraped, ai_cleaning last
}

}  // namespace
}  // namespace vornquist
