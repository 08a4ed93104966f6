// The provider client and a whole run against a real local model server: llama.cpp's llama-server,
// started here on the loopback interface with a tiny model whose weights are set by hand so that it
// answers every chat with one fixed text (scripts/make_test_model.py). The server speaks the
// OpenAI-style chat completions and the Anthropic-style messages API, as LM Studio and others do.
// scripts/setup.sh builds both and hands their paths to CMake.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "ai/cleaning.h"
#include "ai/provider_client.h"
#include "fetch/guarded_process.h"
#include "tests/pipeline/ai_run.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;

// The one answer of the test model, token for token.
const std::string FIXED_REPLY =
    R"({"summary":"Vornquist test model summary.","features":[{"statement": "Widgets are blue.",)"
    R"("evidence":"blue widgets."}]})";

// llama-server as a child process, for the life of the object; a start that fails ends it too. Its
// output goes to a log file in a scratch folder, shown when it does not come up.
class LocalModelServer {
public:
    LocalModelServer()
        : port_(free_loopback_port("llama-server")),
          log_(folder_.path() / "llama-server.log"),
          server_({.name = "llama-server",
                   .arguments = {VORNQUIST_LLAMA_SERVER, "--model", VORNQUIST_TEST_MODEL, "--host",
                                 "127.0.0.1", "--port", std::to_string(port_), "--ctx-size", "8192",
                                 "--parallel", "1", "--threads", "1", "--no-webui"},
                   .environment = {},
                   .output = log_,
                   .orphan_folder = {}}) {
        wait_until_ready();
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    void wait_until_ready() {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(std::chrono::seconds(1));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            if (server_.has_ended()) {
                throw std::runtime_error("llama-server ended at start-up:\n" + log_text());
            }
            if (const auto reply = client.Get("/health"); reply && reply->status == 200) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        throw std::runtime_error("llama-server did not become ready:\n" + log_text());
    }

    std::string log_text() const {
        std::ifstream file(log_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // In this order: the server ends before its folder goes.
    testing::ScratchFolder folder_;
    int port_;
    fs::path log_;
    GuardedProcess server_;
};

class LocalModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<LocalModelServer>(); }
    static void TearDownTestSuite() { server_.reset(); }

    static std::unique_ptr<LocalModelServer> server_;
};

std::unique_ptr<LocalModelServer> LocalModelTest::server_;

const std::string PROMPT = "PAGE TITLE: Widgets\nSOURCE:\nAcme makes blue widgets.";

TEST_F(LocalModelTest, OpenAiStyleProviders) {
    const std::string endpoint = server_->url("/v1/chat/completions");
    EXPECT_EQ(request_ai("LM Studio", "", "tiny", endpoint, std::string(CLEANING_INSTRUCTIONS), PROMPT),
              FIXED_REPLY);
    EXPECT_EQ(request_ai("Custom OpenAI-compatible API", "  local-key ", "tiny", endpoint,
                         std::string(CLEANING_INSTRUCTIONS), PROMPT),
              FIXED_REPLY);
}

TEST_F(LocalModelTest, ClaudeThroughTheMessagesEndpoint) {
    EXPECT_EQ(request_ai("Claude", "local-key", "tiny", server_->url("/v1/messages"),
                         std::string(CLEANING_INSTRUCTIONS), PROMPT),
              FIXED_REPLY);
}

TEST_F(LocalModelTest, AnUnknownRouteIsAnHttpError) {
    const std::string message = [&] {
        try {
            request_ai("LM Studio", "", "tiny", server_->url("/api/chat"), "i", "p");
        } catch (const std::exception& failure) {
            return std::string(failure.what());
        }
        return std::string("(nothing thrown)");
    }();
    EXPECT_EQ(message.rfind("HTTP 404: ", 0), 0u) << message;
}

TEST_F(LocalModelTest, WholeRunWithTheAiStage) {
    testing::AiRun run;
    run.request.options.provider = "LM Studio";
    run.request.options.model = "tiny";
    run.request.options.endpoint = server_->url("/v1/chat/completions");
    run.request.urls = {run.page_url(1), run.document_url(), run.page_url(2)};

    const auto outcome = run.work();

    EXPECT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
    for (const std::string& line : outcome.lines) {
        EXPECT_EQ(line.find("AI error"), std::string::npos) << line;
    }
    const Json kb = run.kb();
    for (const int i : {0, 2}) {
        EXPECT_EQ(kb["pages"][i]["content"], "Vornquist test model summary.");
        EXPECT_EQ(kb["pages"][i]["features"], Json::array({"Widgets are blue."}));
        EXPECT_EQ(kb["pages"][i]["specifications"], Json::array());
    }
    EXPECT_EQ(kb["pages"][1]["scraping_method"], "Direct Download");
    EXPECT_FALSE(kb.contains("ai_cleaning"));
}

}  // namespace
}  // namespace vornquist
