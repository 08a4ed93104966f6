/*
 * Prepares a local site and a pipeline request, runs the pipeline in the calling thread and sorts
 * its events into an `Outcome`. The constructor fills `request` with defaults that can be changed
 * before `work`; `kb` reads what the run wrote and so belongs after it.
 */
#include "tests/ai/ai_run.h"

#include <gtest/gtest.h>

#include "core/pipeline.h"

namespace vornquist::testing {

// The page text grows from 25 characters in steps of 50 until it reaches 400, so every page
// carries 425.
AiRun::AiRun() {
    site_.http().Get(R"(/page/(\d+))", [](const httplib::Request& http_request, httplib::Response& response) {
        std::string text = "Acme makes blue widgets. ";
        while (text.size() < 400) {
            text += "Every widget ships with a guide and a spare part. ";
        }
        response.set_content("<html><head><title>Page " + std::string(http_request.matches[1]) +
                                 "</title></head><body><p>" + text + "</p></body></html>",
                             "text/html; charset=utf-8");
    });
    site_.http().Get("/files/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(2000, 'x'), "application/pdf");
    });
    site_.start();
    request.folder = scratch_.path() / "projects" / "acme";
    request.project_name = "acme";
    request.mode = "Custom URLs";
    request.images = false;
    request.formats = {"kb.json"};
}

std::string AiRun::page_url(int n) const {
    return "http://p" + std::to_string(n) + "@" + site_.authority() + "/page/" + std::to_string(n);
}

std::string AiRun::document_url() const {
    return site_.url("/files/manual.pdf");
}

// The pipeline has returned before the events are drained, so an empty channel means the end.
// `final` starts as an empty log event, which stays only if no final event came, and then the
// count check fails.
AiRun::Outcome AiRun::work() {
    RunChannels channels;
    vornquist::work(request, channels);
    Outcome outcome{{}, {EventKind::log, std::string()}, {}};
    int finals = 0;
    while (auto event = channels.events->try_take()) {
        if (event->kind == EventKind::log) {
            EXPECT_EQ(finals, 0) << "a log line followed the final event";
            outcome.lines.push_back(event->text());
        } else if (event->kind == EventKind::progress) {
            EXPECT_EQ(finals, 0) << "progress followed the final event";
            outcome.progress.push_back(event->progress());
        } else {
            outcome.final = *event;
            ++finals;
        }
    }
    EXPECT_EQ(finals, 1);
    return outcome;
}

Json AiRun::kb() const {
    return Json::parse(read_file(request.folder / "kb.json"));
}

}  // namespace vornquist::testing
