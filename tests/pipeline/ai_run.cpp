#include "tests/pipeline/ai_run.h"

#include <gtest/gtest.h>

#include "pipeline/pipeline.h"

namespace vornquist::testing {

AiRun::AiRun() {
    std::string text = "Acme makes blue widgets. ";
    while (text.size() < 400) {
        text += "Every widget ships with a guide and a spare part. ";
    }
    serve_numbered_pages(site_, {}, text);
    site_.http().Get("/files/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(2000, 'x'), "application/pdf");
    });
    site_.start();
    request.folder = scratch_.path() / "projects" / "acme";
    request.project_name = "acme";
    request.mode = "Custom URLs";
    request.options.images = false;
    request.options.formats = {"kb.json"};
}

std::string AiRun::page_url(int n) const {
    return numbered_page(site_, n);
}

std::string AiRun::document_url() const {
    return site_.url("/files/manual.pdf");
}

RunOutcome AiRun::work() {
    RunChannels channels;
    channels.stop_signal = stop_signal;
    vornquist::work(request, channels);
    return play_run(channels);
}

Json AiRun::kb() const {
    return Json::parse(read_file(request.folder / "kb.json"));
}

}  // namespace vornquist::testing
