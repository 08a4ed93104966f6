// A whole run through `work` with the image stage and every export format, against a loopback site.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/knowledge.h"
#include "pipeline/pipeline.h"
#include "core/run.h"
#include "output/exports.h"
#include "tests/output/image_bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/support/run_outcome.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::png_image;
using testing::read_file;
using testing::RunOutcome;
using testing::ScratchFolder;

// Runs `work` on this thread and collects what it posted.
RunOutcome run_work(const RunRequest& request, const RunChannels& channels) {
    // Nothing answers events while `work` is running here, so this suits only a run that asks for
    // no selection, such as the typed address list used below. What was posted waits in the
    // channels until play_run reads it.
    work(request, channels);
    return testing::play_run(channels);
}

// Keeps the order of `lines`, so comparing the result with a list also checks the order of the
// messages.
std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) {
            found.push_back(line);
        }
    }
    return found;
}

class OutputRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Three of these are expected to be saved from the first page and two from the second;
        // narrow.jpg and tiny.png never are. The body of tiny.png is a real PNG's first 24 bytes,
        // which run up to the width and height in the header, followed by filler, so it states 300
        // × 300 but holds no picture. The address of "tall" has no extension, so its .jpg name on
        // disk must come from the response.
        images_ = {
            {"wide.png", {png_image(640, 213), "image/png"}},
            {"photo.jpg", {read_file(fs::path(IMAGE_FIXTURES) / "baseline.jpg"), "image/jpeg"}},
            {"narrow.jpg", {read_file(fs::path(IMAGE_FIXTURES) / "small.jpg"), "image/jpeg"}},  // 150 × 100
            {"tiny.png", {png_image(300, 300).substr(0, 24) + std::string(7000, 't'), "image/png"}},
            {"tall", {read_file(fs::path(IMAGE_FIXTURES) / "progressive.jpg"), "image/jpeg"}},
            {"square.png", {png_image(1200, 1200), "image/png"}},
        };
        for (const auto& [name, image] : images_) {
            // The handler keeps its own copy of the body and type, so it does not depend on
            // images_ once registered.
            server_.http().Get("/img/" + name, [image](const httplib::Request&, httplib::Response& response) {
                response.set_content(image.first, image.second);
            });
        }
        // Places on the page count from 1 and include images that are later dropped: wide 1,
        // narrow 2, tiny 3, photo 4, tall 5. The saved files are therefore numbered 001, 004 and
        // 005.
        page(
            "/products", "Widgets &amp; Gadgets",
            R"(<img src="/img/wide.png" alt="Wide shot"><img src="/img/narrow.jpg" alt="Too narrow">)"
            R"(<img src="/img/tiny.png"><img src="/img/photo.jpg" alt="Photo"><img src="/img/tall" alt="Tall">)");
        // Started between the two pages because the second one writes the server's authority into
        // an absolute image address.
        server_.start();
        // The same address as on the first page, then addresses under this page's own host text.
        page(
            "/about", "Widgets &amp; Gadgets",
            R"(<img src="http://a@)" + server_.authority() +
                R"(/img/wide.png" alt="Again">)"
                R"(<img src="/img/narrow.jpg"><img src="/img/square.png"><img src="/img/photo.jpg" alt="Same photo">)");

        request_.folder = scratch_.path() / "acme";
        request_.project_name = "acme";
        // With this mode the addresses in `urls` are the pages to scrape, and no map or selection
        // comes first.
        request_.mode = "Custom URLs";
        request_.options.provider = "None";
        request_.options.images = true;
        request_.options.formats = {"kb.json", "Markdown", "TXT",         "CSV",
                                    "JSONL",   "FAQ",      "Q&A dataset", "Chunks"};
        // Each page under a host text of its own, so the fetcher's pacing never waits.
        request_.urls = {"http://a@" + server_.authority() + "/products",
                         "http://b@" + server_.authority() + "/about"};
    }

    // Registers a page whose handler looks at on_page_ on each request, not at registration. A
    // test can therefore set the hook after SetUp has already added the pages.
    void page(const std::string& path, const std::string& title, const std::string& images) {
        const std::string html = "<html><head><title>" + title + "</title></head><body><p>" +
                                 std::string(300, 'w') + " Our products include widgets.</p>" + images +
                                 "</body></html>";
        server_.http().Get(path, [this, html](const httplib::Request&, httplib::Response& response) {
            // An empty std::function throws when called, and tests without a hook leave it empty.
            if (on_page_) {
                on_page_();
            }
            response.set_content(html, "text/html; charset=utf-8");
        });
    }

    // The address that a relative /img/ link resolves to on a page fetched under the user part
    // `page`. That part is kept, so photo.jpg has one address under a@ and another under b@ though
    // the server sends the same bytes for both.
    std::string image_url(const std::string& page, const std::string& name) const {
        return "http://" + page + "@" + server_.authority() + "/img/" + name;
    }

    ScratchFolder scratch_;
    LoopbackServer server_;
    std::map<std::string, std::pair<std::string, std::string>> images_;  // name: body, content type
    RunRequest request_;
    RunChannels channels_;
    std::function<void()> on_page_;
};

TEST_F(OutputRunTest, ImagesAndEveryExportFormat) {
    const RunOutcome outcome = run_work(request_, channels_);

    const fs::path folder = request_.folder;
    // Stops the test here with the run's own error text, since the files read below exist only
    // after a finished run.
    ASSERT_EQ(outcome.final.kind, EventKind::done) << outcome.final.text();
    EXPECT_EQ(outcome.final.text(), "Package saved: " + folder.string());

    // Saved in candidate order, with the numbers of their places on the page; the second page's title
    // gives the same stem, so its fourth image takes a name of its own.
    const std::vector<std::string> saved = {"widgets-gadgets-001.png", "widgets-gadgets-004.jpg",
                                            "widgets-gadgets-005.jpg", "widgets-gadgets-003.png",
                                            "widgets-gadgets-004-2.jpg"};
    std::vector<std::string> expected_lines;
    for (const std::string& name : saved) {
        expected_lines.push_back("Downloaded image: " + name);
    }
    EXPECT_EQ(starting_with(outcome.lines, "Downloaded image: "), expected_lines);
    ASSERT_FALSE(outcome.lines.empty());
    // The closing line comes after every image line, so the output files are written once the
    // image stage is over.
    EXPECT_EQ(outcome.lines.back(), "Files created in: " + folder.string());

    const Json image_map = Json::parse(read_file(folder / "image_map.json"));
    const std::string products = "http://a@" + server_.authority() + "/products";
    const std::string about = "http://b@" + server_.authority() + "/about";
    // Entries follow the order of saving. Each file path is relative to the project folder, and an
    // image without an alt attribute, such as square.png, gets an empty string instead of a
    // missing key.
    const Json expected_map = {{"images",
                                {
                                    {{"source_url", image_url("a", "wide.png")},
                                     {"file", "images/widgets-gadgets-001.png"},
                                     {"page_url", products},
                                     {"alt", "Wide shot"}},
                                    {{"source_url", image_url("a", "photo.jpg")},
                                     {"file", "images/widgets-gadgets-004.jpg"},
                                     {"page_url", products},
                                     {"alt", "Photo"}},
                                    {{"source_url", image_url("a", "tall")},
                                     {"file", "images/widgets-gadgets-005.jpg"},
                                     {"page_url", products},
                                     {"alt", "Tall"}},
                                    {{"source_url", image_url("b", "square.png")},
                                     {"file", "images/widgets-gadgets-003.png"},
                                     {"page_url", about},
                                     {"alt", ""}},
                                    {{"source_url", image_url("b", "photo.jpg")},
                                     {"file", "images/widgets-gadgets-004-2.jpg"},
                                     {"page_url", about},
                                     {"alt", "Same photo"}},
                                }}};
    EXPECT_EQ(image_map, expected_map);
    // Images are stored byte for byte as served, without re-encoding.
    EXPECT_EQ(read_file(folder / "images" / saved[0]), images_["wide.png"].first);
    EXPECT_EQ(read_file(folder / "images" / saved[1]), images_["photo.jpg"].first);
    EXPECT_EQ(read_file(folder / "images" / saved[2]), images_["tall"].first);
    EXPECT_EQ(read_file(folder / "images" / saved[3]), images_["square.png"].first);
    EXPECT_EQ(read_file(folder / "images" / saved[4]), images_["photo.jpg"].first);
    // Counting the folder's entries catches what the name checks cannot: a stray temporary file,
    // or a dropped image that was saved anyway.
    std::size_t image_files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder / "images")) {
        ++image_files;
    }
    EXPECT_EQ(image_files, saved.size());

    // Every export file holds the package's own pages.
    const Json document = Json::parse(read_file(folder / "kb.json"));
    ASSERT_EQ(document["pages"].size(), 2u);
    // The page source has &amp;amp; in its title, so the entity is decoded once on the way into
    // the document.
    EXPECT_EQ(document["pages"][0]["title"], "Widgets & Gadgets");
    // Rendering again from the parsed kb.json must give the same bytes, which ties each export to
    // the document that was saved.
    for (const ExportFormat& format : EXPORT_FORMATS) {
        EXPECT_EQ(read_file(folder / format.file_name), format.render(document)) << format.name;
    }
    // The header row ends in CR LF, and the first record is the first address in the request.
    EXPECT_TRUE(read_file(folder / "pages.csv").starts_with("url,title,content\r\n" + products + ","));
    EXPECT_FALSE(fs::exists(folder / "kb_backup.json"));
}

TEST_F(OutputRunTest, StopDuringTheLastPageStillEntersTheImageStage) {
    // Stop is pressed while the last page is being retrieved.
    std::atomic<int> pages{0};
    // The hook runs on the server's side while the test thread is inside `work`, hence the atomic
    // counter. The first request makes it 1 and does nothing; the second, for /about, makes it 2
    // and sets the stop before the page is sent.
    on_page_ = [&] {
        if (++pages == 2) {
            channels_.stop_signal->set();
        }
    };

    const RunOutcome outcome = run_work(request_, channels_);

    // With no page left to fetch, the stop does not turn the run into an error: it still saves its
    // package.
    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_EQ(outcome.final.text(), "Package saved: " + request_.folder.string());
    EXPECT_TRUE(starting_with(outcome.lines, "Downloaded image: ").empty());
    EXPECT_TRUE(fs::is_directory(request_.folder / "images"));
    // The image stage creates its folder before it looks for work, so a stopped run leaves the
    // folder there but empty.
    EXPECT_TRUE(fs::is_empty(request_.folder / "images"));
    EXPECT_EQ(read_file(request_.folder / "image_map.json"), "{\n  \"images\": []\n}");
}

TEST_F(OutputRunTest, ImagesNotWantedMakeNoFolder) {
    request_.options.images = false;
    request_.options.formats = {"kb.json"};

    const RunOutcome outcome = run_work(request_, channels_);

    EXPECT_EQ(outcome.final.kind, EventKind::done);
    EXPECT_FALSE(fs::exists(request_.folder / "images"));
    // The map file is written even when images are off, with an empty list.
    EXPECT_EQ(read_file(request_.folder / "image_map.json"), "{\n  \"images\": []\n}");
    // With kb.json as the one ticked format, none of the files listed in EXPORT_FORMATS may
    // appear. kb.json itself is not in that list, as it is written on each run.
    for (const ExportFormat& format : EXPORT_FORMATS) {
        EXPECT_FALSE(fs::exists(request_.folder / format.file_name)) << format.name;
    }
}

}  // namespace
}  // namespace vornquist
