/*
 * Runs the image stage end to end against a local HTTP server and checks the files, map, log lines
 * and requests that come out. A test registers replies by name, builds page entries that point at
 * them, and hands these to the stage, which fetches over real connections into a scratch folder.
 * Server threads and the test thread share the reply table and the request record, so both sit
 * behind one mutex. Stop is exercised through a hook that fires while a request is being answered,
 * which makes its timing exact. The cases fix the numbering of files, the size limits, the
 * handling of repeats and failures, and the bound on a body.
 */
#include "pipeline/image_stage.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constants.h"
#include "fetch/fetcher.h"
#include "tests/output/image_bytes.h"
#include "tests/support/loopback_server.h"
#include "tests/support/ports.h"
#include "tests/support/recording.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/socket_server.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using testing::LogLines;
using testing::LoopbackServer;
using testing::png_image;
using testing::WEBP_START;
using testing::read_file;
using testing::ScratchFolder;

std::string fixture(const std::string& name) {
    return read_file(fs::path(IMAGE_FIXTURES) / name);
}

// One request as the server saw it.
struct Seen {
    std::string path;
    // Empty when the request carried no such header.
    std::string referer;
    std::string user_agent;
};

// A loopback image host: /img/{name} serves what `serve` holds for the name (404 for others),
// /moved/{name} redirects there; every request is recorded.
class DownloadImagesTest : public ::testing::Test {
protected:
    struct Reply {
        std::string body;
        std::string content_type;
        int status = 200;
    };

    void SetUp() override {
        server_.http().Get(R"(/img/(.+))",
                           [this](const httplib::Request& request, httplib::Response& response) {
                               // Recording comes first and releases the mutex before the lock
                               // below is taken. The mutex is not recursive, so calling this under
                               // that lock would deadlock.
                               record(request);
                               if (on_request_) {
                                   // The hook runs without the mutex and before the reply is
                                   // filled in, so whatever it sets is in place before the client
                                   // can finish this download.
                                   on_request_();
                               }
                               std::lock_guard lock(mutex_);
                               const auto reply = serve_.find(request.matches[1]);
                               if (reply == serve_.end()) {
                                   response.status = 404;
                                   // The error body is longer than the 8000-byte minimum that the
                                   // size test below pins down, so a missing image cannot be
                                   // skipped merely for being small.
                                   response.set_content(std::string(9000, 'n'), "text/html");
                                   return;
                               }
                               response.status = reply->second.status;
                               response.set_content(reply->second.body, reply->second.content_type);
                           });
        server_.http().Get(R"(/moved/(.+))",
                           [this](const httplib::Request& request, httplib::Response& response) {
                               record(request);
                               // A redirected fetch therefore leaves two records: the /moved/
                               // path, then the /img/ path it leads to.
                               response.set_redirect("/img/" + std::string(request.matches[1]));
                           });
        server_.start();
    }

    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        seen_.push_back(
            {request.path, request.get_header_value("Referer"), request.get_header_value("User-Agent")});
    }

    // Registers or replaces the reply for a name. It takes the lock because the server is already
    // running when tests call it.
    void serve(const std::string& name, std::string body, const std::string& content_type = "image/png",
               int status = 200) {
        std::lock_guard lock(mutex_);
        serve_[name] = {std::move(body), content_type, status};
    }

    std::string image(const std::string& name) const { return server_.url("/img/" + name); }

    // A page entry as the knowledge base document holds it, listing `images` in order.
    static Json page(const std::string& url, const std::string& title,
                     const std::vector<std::string>& images) {
        // An explicit array keeps "images" an empty list for a page without pictures, where a
        // default value would stay null.
        Json candidates = Json::array();
        for (const std::string& image : images) {
            candidates.push_back({{"url", image}, {"alt", "alt of " + image}, {"page_url", url}});
        }
        return {{"url", url},       {"title", title},       {"content", "text"},
                {"features", {}},   {"specifications", {}}, {"applications", {}},
                {"components", {}}, {"images", candidates}, {"scraping_method", "Requests"}};
    }

    // Runs the whole stage over the given pages and returns its map. The stop signal, the log and
    // the server's record belong to the fixture, so they carry over if a test runs the stage more
    // than once.
    Json harvest(const std::vector<Json>& pages, std::size_t bound = MAX_IMAGE_BYTES) {
        Json data = {{"schema_version", "1.0"}, {"project", "p"}, {"pages", pages}};
        return download_images(data, folder(), fetcher_, log_.sink(), stop_, bound);
    }

    // The fixture does not create this folder. The stage has to, unless a test puts something
    // there first.
    fs::path folder() const { return scratch_.path() / "project" / "images"; }

    // Paths in order of arrival, copied under the lock so the caller can inspect them without
    // holding it.
    std::vector<std::string> seen_paths() {
        std::lock_guard lock(mutex_);
        std::vector<std::string> paths;
        for (const Seen& request : seen_) {
            paths.push_back(request.path);
        }
        return paths;
    }

    // The names in the images folder, sorted.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder())) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order, so comparisons need the sort.
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchFolder scratch_;
    LoopbackServer server_;
    // Declared before the fetcher, whose initializer takes a sink from it. Kept apart from log_ so
    // that lines from the fetcher are not mistaken for lines from the stage.
    LogLines fetcher_log_;
    Fetcher fetcher_{fetcher_log_.sink()};
    LogLines log_;
    StopSignal stop_;
    std::mutex mutex_;
    std::map<std::string, Reply> serve_;
    std::vector<Seen> seen_;
    // Called on a server thread for /img/ requests only, not for /moved/ ones. Set it before
    // starting the stage; left empty, it does nothing.
    std::function<void()> on_request_;
};

TEST_F(DownloadImagesTest, SavesEachAddressOnceWithItsPageAsReferer) {
    const std::string wide = png_image(640, 213);
    const std::string photo = fixture("baseline.jpg");
    serve("wide.png", wide);
    // The parameter after the semicolon must not matter: the expected file is still a .jpg.
    serve("photo", photo, "image/jpeg; charset=binary");
    // Behind a redirect that claims image/png, an image sent without any type: only the final reply's
    // type counts, and none makes it a .jpg.
    const std::string untyped = fixture("progressive.jpg");
    // A raw socket server, because this reply has to go out with no Content-Type header at all.
    // The bytes are captured by reference, so they must be declared before the server and outlive
    // it.
    const testing::SocketServer untyped_host("127.0.0.1", [&untyped](int connection) {
        if (testing::request_target(connection) == "/moved") {
            testing::send_reply(connection, "302 Found", "Content-Type: image/png\r\nLocation: /untyped\r\n",
                                "");
        } else {
            testing::send_reply(connection, "200 OK", "", untyped);
        }
    });
    const std::string untyped_url = "http://" + untyped_host.authority() + "/moved";
    const std::string about = "http://site.test/about";
    const std::string shop = "http://site.test/shop";

    // Numbers follow the position in the page's list, not the count of saved files. On the shop
    // page wide.png is a repeat and is not fetched, yet it uses up 001, so the next two become 002
    // and 003.
    const Json map =
        harvest({page(about, "Über uns — Products", {image("wide.png")}),
                 page(shop, "Shop", {image("wide.png"), server_.url("/moved/photo"), untyped_url})});

    // Comparing the whole text pins the key order as well as the values. The source_url stays the
    // address the page listed, not the one a redirect led to. The title shows how names are built:
    // letters are lowered, "Ü" is dropped, and the run of space, dash and space becomes one
    // hyphen.
    EXPECT_EQ(pretty_json(map), R"({
  "images": [
    {
      "source_url": ")" + image("wide.png") +
                                    R"(",
      "file": "images/ber-uns-products-001.png",
      "page_url": "http://site.test/about",
      "alt": "alt of )" + image("wide.png") +
                                    R"("
    },
    {
      "source_url": ")" + server_.url("/moved/photo") +
                                    R"(",
      "file": "images/shop-002.jpg",
      "page_url": "http://site.test/shop",
      "alt": "alt of )" + server_.url("/moved/photo") +
                                    R"("
    },
    {
      "source_url": ")" + untyped_url +
                                    R"(",
      "file": "images/shop-003.jpg",
      "page_url": "http://site.test/shop",
      "alt": "alt of )" + untyped_url +
                                    R"("
    }
  ]
})");
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"Downloaded image: ber-uns-products-001.png",
                                        "Downloaded image: shop-002.jpg", "Downloaded image: shop-003.jpg"}));
    EXPECT_EQ(read_file(folder() / "ber-uns-products-001.png"), wide);
    EXPECT_EQ(read_file(folder() / "shop-002.jpg"), photo);
    EXPECT_EQ(read_file(folder() / "shop-003.jpg"), untyped);
    EXPECT_EQ(files(),
              (std::vector<std::string>{"ber-uns-products-001.png", "shop-002.jpg", "shop-003.jpg"}));

    // The shared address went out once; the redirect was followed; every request names its page.
    std::lock_guard lock(mutex_);
    // One request for wide.png and two for the redirected photo. The untyped image went to the
    // other server, which does not record here. The assertion must stop the test on a mismatch,
    // since the lines below index into the record.
    ASSERT_EQ(seen_.size(), 3u);
    EXPECT_EQ(seen_[0].path, "/img/wide.png");
    EXPECT_EQ(seen_[0].referer, about);
    EXPECT_EQ(seen_[1].path, "/moved/photo");
    EXPECT_EQ(seen_[1].referer, shop);
    EXPECT_EQ(seen_[2].path, "/img/photo");
    for (const Seen& request : seen_) {
        EXPECT_EQ(request.user_agent, USER_AGENT);
    }
    EXPECT_TRUE(fetcher_log_.lines.empty());
}

TEST_F(DownloadImagesTest, SizeRulesAndFailuresSkipSilentlyAndKeepTheirNumbers) {
    struct Candidate {
        std::string name;
        std::string body;
        std::string content_type;
        int status;
        bool saved;
    };
    // Rows sit on both sides of the limits: 7999 against 8000 bytes, 199 against 200 pixels in
    // either direction. The WebP rows have a 12-byte start, so 7988 filler bytes make exactly
    // 8000; with a width of 0 only the byte count decides. A height of 0 beside a width of 300 is
    // still rejected. That row keeps the first 24 bytes of a PNG, which end with the height field,
    // and pads well past the byte minimum.
    const std::vector<Candidate> candidates = {
        {"7999-bytes-200x200", png_image(200, 200, 7999), "image/png", 200, false},
        {"8000-bytes-200x200", png_image(200, 200, 8000), "image/png", 200, true},
        {"199x500", png_image(199, 500), "image/png", 200, false},
        {"500x199", png_image(500, 199), "image/png", 200, false},
        {"width-0-8000", WEBP_START + std::string(7988, 'w'), "image/webp", 200, true},
        {"width-0-7999", WEBP_START + std::string(7987, 'w'), "image/webp", 200, false},
        {"height-0", png_image(300, 0).substr(0, 24) + std::string(9000, 'z'), "image/png", 200, false},
        {"small-jpeg", fixture("small.jpg"), "image/jpeg", 200, false},
        {"progressive", fixture("progressive.jpg"), "image/jpeg", 200, true},
        {"forbidden", png_image(300, 300), "image/png", 403, false},
        {"server-error", png_image(300, 300), "image/png", 500, false},
        {"gif", fixture("anim.gif"), "image/gif", 200, true},
    };
    std::vector<std::string> urls;
    for (const Candidate& c : candidates) {
        serve(c.name, c.body, c.content_type, c.status);
        urls.push_back(image(c.name));
    }
    // The twelve rows take numbers 1 to 12. This address gets a 404 and takes 13, the next one
    // fails as number 14, and "last" must therefore be saved as 015.
    urls.push_back(image("missing"));
    urls.push_back(testing::refused_url("/img/refused.png"));
    const std::string last = png_image(256, 256);
    serve("last", last);
    urls.push_back(image("last"));

    Json entry = page("http://site.test/gallery", "Gallery", urls);
    // A candidate without its alt text is a failure like the others, and keeps its number too.
    serve("no-alt", png_image(300, 300));
    // Built by hand because page() puts an alt text on each candidate. It comes after "last" as
    // number 16 and is absent from the expected files.
    entry["images"].push_back({{"url", image("no-alt")}, {"page_url", "http://site.test/gallery"}});
    // The second page lists only addresses the first one tried, so its empty title never has to
    // yield a file name.
    const Json map =
        harvest({entry, page("http://site.test/untitled", "", {image("missing"), image("last")})});

    std::vector<std::string> expected_files;
    std::vector<std::string> expected_lines;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].saved) {
            // The expected extension follows the declared content type.
            const std::string extension = candidates[i].content_type == "image/webp"   ? ".webp"
                                          : candidates[i].content_type == "image/gif"  ? ".gif"
                                          : candidates[i].content_type == "image/jpeg" ? ".jpg"
                                                                                       : ".png";
            const std::string number = std::to_string(i + 1);
            // Pads to three digits: index 1 gives "2", two zeros are added, and the name is
            // gallery-002.png; index 11 gives gallery-012.gif.
            expected_files.push_back("gallery-" + std::string(3 - number.size(), '0') + number + extension);
        }
    }
    expected_files.push_back("gallery-015.png");
    for (const std::string& name : expected_files) {
        expected_lines.push_back("Downloaded image: " + name);
    }
    EXPECT_EQ(log_.lines, expected_lines);
    // Fatal on a mismatch, because the loop below would otherwise index past the end of the map's
    // list.
    ASSERT_EQ(map["images"].size(), expected_files.size());
    for (std::size_t i = 0; i < expected_files.size(); ++i) {
        EXPECT_EQ(map["images"][i]["file"], "images/" + expected_files[i]);
    }
    // The log and the map were compared in download order; files() returns sorted names, so the
    // list is sorted only now.
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(files(), expected_files);
    EXPECT_EQ(read_file(folder() / "gallery-015.png"), last);
    // The second page's addresses were tried already, failed or not.
    const std::vector<std::string> paths = seen_paths();
    // Listed on both pages but requested once: a failed address is remembered just like a saved
    // one.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/img/missing"), 1);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/img/last"), 1);
}

TEST_F(DownloadImagesTest, NamesStayUniqueWithinTheRun) {
    const std::string first = png_image(300, 300);
    const std::string second = png_image(301, 300);
    const std::string third = png_image(302, 300);
    const std::string fourth = png_image(303, 300);
    serve("a.png", first);
    serve("b.png", second);
    serve("c.png", third);
    // PNG bytes declared as JPEG: the file ends up as catalogue-002.jpg, so the declared type wins
    // over the content.
    serve("d", fourth, "image/jpeg");
    fs::create_directories(folder());
    std::ofstream(folder() / "catalogue-001.png") << "left by an earlier run";

    // "Catalogue" and "catalogue!" reduce to the same name, so three pages compete for
    // catalogue-001 and the later two get -2 and -3. The image "d" is second on its page, hence
    // 002 with no suffix, and its repeat on the fourth page adds nothing.
    const Json map = harvest({page("http://site.test/1", "Catalogue", {image("a.png")}),
                              page("http://site.test/2", "Catalogue", {image("b.png")}),
                              page("http://site.test/3", "catalogue!", {image("c.png"), image("d")}),
                              page("http://site.test/4", "Catalogue", {image("d")})});

    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              "Downloaded image: catalogue-001.png",
                              "Downloaded image: catalogue-001-2.png",
                              "Downloaded image: catalogue-001-3.png",
                              "Downloaded image: catalogue-002.jpg",
                          }));
    ASSERT_EQ(map["images"].size(), 4u);
    EXPECT_EQ(map["images"][1]["file"], "images/catalogue-001-2.png");
    EXPECT_EQ(map["images"][1]["source_url"], image("b.png"));
    // The file from the earlier run is overwritten rather than avoided: names are kept apart only
    // from those given out in this run.
    EXPECT_EQ(read_file(folder() / "catalogue-001.png"), first);
    EXPECT_EQ(read_file(folder() / "catalogue-001-2.png"), second);
    EXPECT_EQ(read_file(folder() / "catalogue-001-3.png"), third);
    EXPECT_EQ(read_file(folder() / "catalogue-002.jpg"), fourth);
}

TEST_F(DownloadImagesTest, AFileThatCannotBeWrittenIsSkipped) {
    serve("a.png", png_image(300, 300));
    serve("b.png", png_image(300, 300));
    // A folder where the first file should go: the rename over it fails.
    fs::create_directories(folder() / "blocked-001.png");

    const Json map = harvest({page("http://site.test/1", "Blocked", {image("a.png"), image("b.png")})});

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Downloaded image: blocked-002.png"}));
    ASSERT_EQ(map["images"].size(), 1u);
    // The first entry is the blocking folder itself. With only these two names present, the failed
    // write left no temporary file in the images folder.
    EXPECT_EQ(files(), (std::vector<std::string>{"blocked-001.png", "blocked-002.png"}));
    EXPECT_TRUE(fs::is_empty(folder() / "blocked-001.png"));
}

TEST_F(DownloadImagesTest, StopEndsTheStageAfterTheDownloadUnderWay) {
    serve("a.png", png_image(300, 300));
    serve("b.png", png_image(300, 300));
    serve("c.png", png_image(300, 300));
    on_request_ = [this] { stop_.set(); };

    const Json map = harvest({page("http://site.test/1", "One", {image("a.png"), image("b.png")}),
                              page("http://site.test/2", "Two", {image("c.png")})});

    // The image being served when Stop was set is still saved. Neither the next image on the same
    // page nor the one on the next page is requested.
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Downloaded image: one-001.png"}));
    EXPECT_EQ(map["images"].size(), 1u);
    EXPECT_EQ(seen_paths(), (std::vector<std::string>{"/img/a.png"}));
}

TEST_F(DownloadImagesTest, ProgressCountsPageEntriesUntilStop) {
    serve("a.png", png_image(300, 300));
    // Calls the stage directly because harvest() passes no progress callback. Returns the position
    // and total pairs in the order they were reported.
    const auto positions = [this](const std::vector<Json>& pages) {
        std::vector<std::pair<std::size_t, std::size_t>> heard;
        Json data = {{"schema_version", "1.0"}, {"project", "p"}, {"pages", pages}};
        download_images(data, folder(), fetcher_, log_.sink(), stop_, MAX_IMAGE_BYTES,
                        [&heard](const Progress& progress) {
                            EXPECT_EQ(progress.stage, Stage::images);
                            heard.emplace_back(progress.position, progress.total);
                        });
        return heard;
    };
    using Heard = std::vector<std::pair<std::size_t, std::size_t>>;
    // Pages without images count too: the stage goes through every entry.
    EXPECT_EQ(
        positions({page("http://site.test/1", "One", {}), page("http://site.test/2", "Two", {image("a.png")}),
                   page("http://site.test/3", "Three", {})}),
        (Heard{{1, 3}, {2, 3}, {3, 3}}));
    // A Stop during page 1 ends the stage before page 2 is begun.
    on_request_ = [this] { stop_.set(); };
    // This relies on a.png being requested again although the previous run already fetched it.
    // Addresses are remembered per run; otherwise the hook would not fire and page 2 would be
    // reported as well.
    EXPECT_EQ(positions({page("http://site.test/4", "Four", {image("a.png")}),
                         page("http://site.test/5", "Five", {})}),
              (Heard{{1, 2}}));
}

TEST_F(DownloadImagesTest, StopBeforeTheStageCreatesTheFolderAndFetchesNothing) {
    serve("a.png", png_image(300, 300));
    stop_.set();

    const Json map = harvest({page("http://site.test/1", "One", {image("a.png")})});

    // The map keeps its "images" key with an empty list, so a reader finds the same shape as after
    // a full run.
    EXPECT_EQ(pretty_json(map), "{\n  \"images\": []\n}");
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(seen_paths().empty());
    EXPECT_TRUE(log_.lines.empty());
}

TEST_F(DownloadImagesTest, AFolderThatCannotBeCreatedEndsTheStage) {
    fs::create_directories(scratch_.path());
    // With a plain file in the place of the parent folder, project/images cannot be created.
    std::ofstream(scratch_.path() / "project") << "a file where the project folder should be";

    // No pages are passed, so the error can only come from creating the folder. Unlike a failed
    // image, which is skipped, this one is thrown to the caller.
    const std::string message = testing::failure_of([&] { harvest({}); });

    EXPECT_NE(message.find("Could not create the images folder"), std::string::npos) << message;
}

TEST_F(DownloadImagesTest, ABodyOverTheBoundIsAbandoned) {
    constexpr std::size_t bound = 20000;
    // The bound is inclusive: a body of 20000 bytes is kept and one of 20001 is dropped. The
    // oversized image is listed first to show that the stage goes on after it, and the kept one is
    // number 002.
    serve("at-bound.png", png_image(300, 300, bound));
    serve("over-bound.png", png_image(300, 300, bound + 1));

    const Json map =
        harvest({page("http://site.test/1", "Big", {image("over-bound.png"), image("at-bound.png")})}, bound);

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Downloaded image: big-002.png"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"big-002.png"}));
    EXPECT_EQ(map["images"].size(), 1u);
}

TEST_F(DownloadImagesTest, AnEndlessBodyIsCutAtTheDefaultBound) {
    // A picture header followed by a body that never ends: the transfer must stop soon after the bound.
    const std::string header = png_image(300, 300).substr(0, 33);
    const std::string piece(1 << 20, 'e');
    // Written on a server thread and read by the test thread at the end, hence atomic.
    std::atomic<std::size_t> sent{0};
    server_.http().Get("/endless.png", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("image/png", [&](std::size_t, httplib::DataSink& sink) {
            // Nothing sent yet means the header goes first; later calls send filler, 1 MiB at a
            // time.
            const std::string_view data = sent == 0 ? std::string_view(header) : std::string_view(piece);
            // A failed write means the client has closed the connection. Stopping here keeps the
            // count to data that was actually handed to the socket.
            if (!sink.write(data.data(), data.size())) {
                return false;
            }
            sent += data.size();
            // Gives up at four times the bound, so a client that never cut the transfer would fail
            // the final check instead of hanging the test.
            return sent < 4 * MAX_IMAGE_BYTES;
        });
    });
    serve("after.png", png_image(300, 300));

    // No bound is passed, so harvest() uses MAX_IMAGE_BYTES. The second image shows that the
    // fetcher still works after a transfer was cut off.
    const Json map =
        harvest({page("http://site.test/1", "Endless", {server_.url("/endless.png"), image("after.png")})});

    EXPECT_EQ(log_.lines, (std::vector<std::string>{"Downloaded image: endless-002.png"}));
    EXPECT_EQ(files(), (std::vector<std::string>{"endless-002.png"}));
    // What the server got out before the connection closed: the bound and what the sockets buffer.
    EXPECT_LT(sent.load(), MAX_IMAGE_BYTES + 32 * 1024 * 1024);
}

}  // namespace
}  // namespace vornquist
