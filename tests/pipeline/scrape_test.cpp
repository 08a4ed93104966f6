/*
 * Runs scrape and scrape_if_changed against an HTTP server in the test's own process and checks
 * three results together: the Page returned, the files left under a scratch folder, and the lines
 * logged. The first group of tests takes addresses that end up as files in downloads/, covering
 * their names, failures, pacing and memory use. The last two take web pages, where text and images
 * are read and no file is written. The Fetcher passed in carries state from one call to the next,
 * so whether a test shares one or builds a new one is part of what it checks. Routes are
 * registered before the server starts.
 */
#include "pipeline/scrape.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/constants.h"
#include "core/errors.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/loopback_server.h"
#include "tests/support/recording.h"
#include "tests/support/process_memory.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::read_file;
using testing::ScratchFolder;
using testing::status_kilobytes;

using testing::failure_of;
using testing::LogLines;

// Folders are listed as well as files, so a lone download gives two entries: "downloads" and
// "downloads/report.pdf". The names are sorted because directory iteration has no fixed order, and
// the tests compare whole lists.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        names.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A server whose every document is "body of {request target as sent}", and which remembers the
// User-Agent it was sent.
class DocumentServer {
public:
    // The handler keeps a pointer to this object, so the object must stay where it was built for
    // as long as the server answers.
    DocumentServer() {
        server_.http().Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // Each request overwrites the value, so it is that of the latest request. The test
            // reads it after scrape has returned.
            user_agent_ = request.get_header_value("User-Agent");
            response.set_content("body of " + request.target, "application/octet-stream");
        });
        server_.start();
    }
    std::string url(const std::string& path) const { return server_.url(path); }
    const std::string& user_agent() const { return user_agent_; }

private:
    LoopbackServer server_;
    std::string user_agent_;
};

// Here ext is the form shown in the message, upper case with its dot: ".PDF" gives "[.PDF File]
// Successfully downloaded to downloads/report.pdf". The image list of a download is empty.
Page expected_download(const std::string& url, const std::string& name, const std::string& ext) {
    return Page{
        url, name, "[" + ext + " File] Successfully downloaded to downloads/" + name, {}, "Direct Download"};
}

TEST(ScrapeDownload, NamesComeFromTheLastSegmentOfTheAddress) {
    struct Case {
        std::string path;
        std::string name;
        std::string ext;
    };
    // The name follows the last slash of the whole address, query included, while the type comes
    // from the path: "brochure.pdf?version=2&x=a/b" is saved as plain "b" yet reported as .PDF. A
    // query after the last slash is cut off, but a fragment or a ";" part stays in the name, and
    // percent escapes are not decoded. An address that ends in a slash has an empty last segment
    // and falls back to "downloaded_file" with the lower-case extension.
    const std::vector<Case> cases = {
        {"/docs/report.pdf", "report.pdf", ".PDF"},
        {"/docs/report.pdf/", "downloaded_file.pdf", ".PDF"},
        {"/docs/brochure.pdf?version=2&x=a/b", "b", ".PDF"},
        {"/docs/price%20list.XLSX?download=1", "price%20list.XLSX", ".XLSX"},
        {"/media/clip.mp4#t=10", "clip.mp4#t=10", ".MP4"},
        {"/media/talk.webm;jsessionid=7", "talk.webm;jsessionid=7", ".WEBM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each case gets its own server, folder and fetcher, so the exact file list below holds
        // one download and no name is numbered because of an earlier case.
        DocumentServer server;
        ScratchFolder folder;
        LogLines log;
        Fetcher fetcher(nullptr);
        const std::string url = server.url(c.path);
        EXPECT_EQ(scrape(url, fetcher, log.sink(), folder.path()), expected_download(url, c.name, c.ext));
        EXPECT_EQ(log.lines, std::vector<std::string>{"Downloading document/media file: " + url});
        EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"downloads", "downloads/" + c.name}));
        // A fragment is not sent to the server, so the body for "/media/clip.mp4#t=10" is "body of
        // /media/clip.mp4". Without a '#', find gives npos and substr keeps the whole path.
        EXPECT_EQ(read_file(folder.path() / "downloads" / c.name),
                  "body of " + c.path.substr(0, c.path.find('#')));
        EXPECT_EQ(server.user_agent(), USER_AGENT);
    }
}

TEST(ScrapeDownload, CollidingNamesOfDifferentAddressesAreAllKept) {
    DocumentServer server;
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "downloads");
    // A file already on disk does not count as a collision: the first download below still gets
    // the plain name and overwrites this text.
    std::ofstream(folder.path() / "downloads" / "report.pdf") << "left by an earlier run";

    // One fetcher serves the whole loop because the names given out so far belong to its run. A
    // new one per download would give each address its plain name.
    Fetcher fetcher(nullptr);
    struct Download {
        std::string path;
        std::string name;
        std::string sent;  // the request target on the wire
    };
    // The number goes before the extension and is the first one free: with "report.pdf" and
    // "report (2).pdf" taken, the address with ?v=3 gets "report (3).pdf". Addresses that differ
    // only in their query count as different. The name with %20 collides with nothing, since it is
    // compared undecoded, whereas "/e/report (2).pdf" meets the name already given to /b and
    // becomes "report (2) (2).pdf".
    const std::vector<Download> downloads = {
        {"/a/report.pdf", "report.pdf", "/a/report.pdf"},
        {"/b/report.pdf", "report (2).pdf", "/b/report.pdf"},
        {"/c/report.pdf?v=3", "report (3).pdf", "/c/report.pdf?v=3"},
        {"/d/report%20(2).pdf", "report%20(2).pdf", "/d/report%20(2).pdf"},
        {"/e/report (2).pdf", "report (2) (2).pdf", "/e/report%20(2).pdf"},
        // The same address again (a retry, or a link listed twice) keeps its name and replaces its file.
        {"/b/report.pdf", "report (2).pdf", "/b/report.pdf"},
        {"/a/report.pdf", "report.pdf", "/a/report.pdf"},
        {"/c/report.pdf?v=4", "report (4).pdf", "/c/report.pdf?v=4"},
    };
    for (const Download& d : downloads) {
        const std::string url = server.url(d.path);
        EXPECT_EQ(scrape(url, fetcher, nullptr, folder.path()), expected_download(url, d.name, ".PDF"));
        EXPECT_EQ(read_file(folder.path() / "downloads" / d.name), "body of " + d.sent);
    }
    // A new run replaces its own earlier files instead of numbering them.
    Fetcher next_run(nullptr);
    // The new fetcher knows no names, so /b, which was "report (2).pdf" before, now takes
    // "report.pdf" and replaces what /a left there. The number of files therefore stays the same:
    // eight downloads, two of them repeats, made six.
    EXPECT_EQ(scrape(server.url("/b/report.pdf"), next_run, nullptr, folder.path()).title, "report.pdf");
    EXPECT_EQ(read_file(folder.path() / "downloads" / "report.pdf"), "body of /b/report.pdf");
    // downloads/ and one file per address of this run
    EXPECT_EQ(files_in(folder.path()).size(), 1u + 6u);
}

TEST(ScrapeDownload, UnsafeNamesStayInsideDownloads) {
    DocumentServer server;
    ScratchFolder folder;
    Fetcher fetcher(nullptr);
    const std::string long_stem(300, 'x');
    // 2-byte characters, so that a cut at 255 bytes would fall inside one of them.
    std::string wide_stem;
    for (int i = 0; i < 200; ++i) {
        wide_stem += "\u00E9";
    }
    struct Case {
        std::string path;
        std::string name;
    };
    // Names are limited to 255 bytes, with the stem giving way and the extension kept: 251 + 4
    // bytes for the first long name, 247 + 4 + 4 once " (2)" has to fit. For the two-byte
    // characters 251 bytes are left beside ".zip", but a cut there would split a character, so the
    // stem ends at 250. A last segment of "." is no usable file name and falls back to the
    // default, and a NUL byte becomes "_".
    const std::vector<Case> cases = {
        {"/docs/report.pdf/.", "downloaded_file.pdf"},
        {"/docs/" + long_stem + ".pdf", std::string(251, 'x') + ".pdf"},
        {"/other/" + long_stem + ".pdf", std::string(247, 'x') + " (2).pdf"},
        {"/docs/" + wide_stem + ".zip", wide_stem.substr(0, 250) + ".zip"},
        {"/docs/a" + std::string(1, '\0') + "b.pdf", "a_b.pdf"},
    };
    // The cases share one fetcher and run in order: the second long name is numbered only because
    // the first, cut to the same 251 bytes, was already given out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        const std::string url = server.url(c.path);
        const Page page = scrape(url, fetcher, nullptr, folder.path());
        EXPECT_EQ(page.title, c.name);
        EXPECT_LE(page.title.size(), 255u);
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "downloads" / c.name));
    }
    // One file per case shows that no download overwrote another after its name was shortened.
    EXPECT_EQ(files_in(folder.path()).size(), 1u + cases.size());
}

TEST(ScrapeDownload, FailuresLeaveNoFileAndNameTheCause) {
    LoopbackServer server;
    server.http().Get("/missing.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no such file", "text/plain");
    });
    server.http().Get("/broken.zip", [](const httplib::Request&, httplib::Response& response) {
        // The response announces 200000 bytes, sends 50000 and then returns false, which makes the
        // server drop the connection. The client can notice the loss only by comparing the
        // announced length with what arrived.
        response.set_content_provider(200000, "application/zip", [](size_t, size_t, httplib::DataSink& sink) {
            const std::string part(50000, 'z');
            sink.write(part.data(), part.size());
            return false;
        });
    });
    server.http().Get("/fine.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("fine", "application/pdf");
    });
    server.start();
    ScratchFolder folder;
    Fetcher fetcher(nullptr);

    EXPECT_EQ(failure_of([&] { scrape(server.url("/missing.pdf"), fetcher, nullptr, folder.path()); }),
              "HTTP 404 Not Found");
    // An error status is found before anything is created, so even the folder is missing. After
    // the broken transfer below the folder does exist, because that download had begun, but it is
    // empty.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "downloads"));

    // A transfer that breaks off leaves nothing that could pass for the whole file.
    EXPECT_NE(failure_of([&] {
                  scrape(server.url("/broken.zip"), fetcher, nullptr, folder.path());
              }).find("Transferred a partial file"),
              std::string::npos);
    EXPECT_EQ(files_in(folder.path()), std::vector<std::string>{"downloads"});

    // A download folder that cannot be made is reported, not hidden.
    ScratchFolder blocked;
    // A regular file with the folder's name makes creating the folder fail. The temporary stream
    // closes at the end of this statement, so the file is there before scrape runs.
    std::ofstream(blocked.path() / "downloads") << "a file where the folder should be";
    const std::string message =
        failure_of([&] { scrape(server.url("/fine.pdf"), fetcher, nullptr, blocked.path()); });
    EXPECT_NE(message.find("downloads"), std::string::npos) << message;
}

// A download that the server refuses, or answers 304 to a request that sent no validators, fails with
// its status, so that a caller can tell a document that is gone; the file of its name stays as an
// earlier run wrote it. A 304 to the validators sent is no failure.
TEST(ScrapeDownload, RefusedDownloadsFailWithTheStatusAndKeepTheEarlierFile) {
    // The test changes the status between cases while the handler reads it on the server's side,
    // hence the atomic.
    std::atomic<int> status = 200;
    LoopbackServer server;
    server.http().Get("/doc.pdf", [&status](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        if (status != 304) {
            response.set_content("<html><body>Not here</body></html>", "text/html");
        }
    });
    server.start();
    ScratchFolder folder;
    // The pattern repeats every 251 bytes, which does not divide any power-of-two buffer size, so
    // a truncated, shifted or partly overwritten file would differ from it.
    std::string earlier(200 * 1024, '\0');
    for (std::size_t i = 0; i < earlier.size(); ++i) {
        earlier[i] = static_cast<char>(i * 7 % 251);
    }
    std::filesystem::create_directories(folder.path() / "downloads");
    std::ofstream(folder.path() / "downloads" / "doc.pdf", std::ios::binary) << earlier;
    const std::string url = server.url("/doc.pdf");

    struct Case {
        int status;
        Validators validators;
        std::string failure;  // empty when the file is not modified
    };
    // The two 304 cases differ only in the validators: without them the answer makes no sense and
    // is a failure, with them it means the file is unchanged. The 410 case shows that sending
    // validators does not soften a real error.
    const std::vector<Case> cases = {
        {404, {}, "HTTP 404 Not Found"},
        {410, {"\"v1\"", ""}, "HTTP 410 Gone"},
        {503, {}, "HTTP 503 Service Unavailable"},
        {304, {}, "HTTP 304 Not Modified to a request that sent no validators"},
        {304, {"\"v1\"", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        status = c.status;
        Fetcher fetcher(nullptr);
        try {
            const ScrapeResult result = scrape_if_changed(url, c.validators, fetcher, nullptr, folder.path());
            // This also catches a missing exception: if scrape_if_changed returns in a case that
            // should fail, c.failure is not empty and the comparison fails.
            EXPECT_EQ(c.failure, "");
            EXPECT_TRUE(result.not_modified);
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.what(), c.failure);
            EXPECT_EQ(error.status(), c.status);
        }
        EXPECT_EQ(read_file(folder.path() / "downloads" / "doc.pdf"), earlier);
        // An exact list also rules out a leftover temporary file beside the document.
        EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"downloads", "downloads/doc.pdf"}));
    }
}

TEST(ScrapeDownload, FullDiskFailsTheDownloadAndKeepsTheEarlierFile) {
    LoopbackServer server;
    server.http().Get("/manual.pdf", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(200000, 'm'), "application/pdf");
    });
    server.start();
    ScratchFolder folder;
    std::filesystem::create_directories(folder.path() / "downloads");
    std::ofstream(folder.path() / "downloads" / "manual.pdf") << "from an earlier run";
    // Files of the child may not grow beyond 64 KiB: the disk is full after eight pieces.
    const std::string message = testing::in_child_with_file_size_limit(65536, [&] {
        Fetcher fetcher(nullptr);
        return failure_of([&] { scrape(server.url("/manual.pdf"), fetcher, nullptr, folder.path()); });
    });
    // The text is the system's message for a write beyond the file size limit. Together with the
    // file name it tells a user what failed and why.
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_NE(message.find("manual.pdf"), std::string::npos) << message;
    EXPECT_EQ(read_file(folder.path() / "downloads" / "manual.pdf"), "from an earlier run");
    EXPECT_EQ(files_in(folder.path()), (std::vector<std::string>{"downloads", "downloads/manual.pdf"}));
}

TEST(ScrapeDownload, DownloadsAreNotPaced) {
    LoopbackServer server;
    server.http().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(testing::filler_page(300), "text/html");
    });
    server.start();
    ScratchFolder folder;
    Fetcher fetcher(nullptr);  // the real interval
    const auto start = std::chrono::steady_clock::now();
    scrape(server.url("/a.pdf"), fetcher, nullptr, folder.path());  // records no time for the host
    // This fetch is a paced one and sits between the two downloads so that both directions are
    // tested: a wait here would mean the first download recorded a time, and a wait at the next
    // line that downloads obey the pace of pages.
    fetcher.http_plain(server.url("/page"));
    scrape(server.url("/b.pdf"), fetcher, nullptr, folder.path());  // does not wait for it either
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);    // a paced wait would take 1.5 s
}

TEST(ScrapeDownload, LargeDocumentStreamsInFlatMemory) {
    constexpr std::size_t size = 256u << 20;
    LoopbackServer server;
    server.http().Get("/big.zip", [](const httplib::Request&, httplib::Response& response) {
        // The body is produced piece by piece because the server shares the process whose memory
        // is measured; a ready-made 256 MiB string would hide what scrape itself uses.
        response.set_content_provider(size, "application/zip",
                                      [](size_t offset, size_t length, httplib::DataSink& sink) {
                                          static const std::string block = [] {
                                              std::string b(65536, '\0');
                                              for (std::size_t i = 0; i < b.size(); ++i) {
                                                  b[i] = static_cast<char>('a' + i % 26);
                                              }
                                              return b;
                                          }();
                                          // The offset is mapped into the repeating block, and the
                                          // count stops at the block's end. At offset 65546, for
                                          // example, start is 10 and at most 65526 bytes are
                                          // written; the provider is then called again for the
                                          // rest.
                                          const std::size_t start = offset % block.size();
                                          const std::size_t count = std::min(length, block.size() - start);
                                          return sink.write(block.data() + start, count);
                                      });
    });
    server.start();
    ScratchFolder folder;
    Fetcher fetcher(nullptr);

    // Start the peak afresh, so that earlier tests' memory does not hide this one's.
    std::ofstream("/proc/self/clear_refs") << "5";
    // VmHWM is the peak resident size, and writing 5 to clear_refs sets it back to the current
    // size. The difference between the two readings is thus what the download added at its highest
    // point.
    const long before = status_kilobytes("VmHWM");
    const Page page = scrape(server.url("/big.zip"), fetcher, nullptr, folder.path());
    const long peak = status_kilobytes("VmHWM");

    EXPECT_EQ(page.title, "big.zip");
    const std::filesystem::path file = folder.path() / "downloads" / "big.zip";
    EXPECT_EQ(std::filesystem::file_size(file), size);
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - 26));
    std::string tail(26, '\0');
    in.read(tail.data(), 26);
    std::string expected_tail;
    // The letters restart with each block, and 65536 is not a multiple of 26, so the position
    // within the block must be taken first. The file ends at a block's end, which makes the tail
    // run from 'q' through 'z' and on to 'p'.
    for (std::size_t offset = size - 26; offset < size; ++offset) {
        expected_tail += static_cast<char>('a' + offset % 65536 % 26);
    }
    EXPECT_EQ(tail, expected_tail);
    EXPECT_GT(before, 0);
    // The allowance of 20 MiB covers buffers on both sides and is far below the 256 MiB that
    // holding the document would take.
    EXPECT_LT(peak - before, 20 * 1024) << "peak " << peak << " kB, before " << before << " kB";
}

TEST(ScrapePage, WebPageGoesThroughTheFullChain) {
    LoopbackServer server;
    const std::string padding(250, 'p');
    server.http().Get(
        "/old", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/page"); });
    server.http().Get("/page", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(
            "<html><head><title> Our \n Title </title><script>var x;</script></head><body>"
            "<nav><img src=\"/pics/menu.jpg\" alt=\" Menu \">Home</nav>"
            "<p>Read <a href=\"/x\">this</a> now</p><p>" +
                padding + "</p></body></html>",
            "text/html; charset=utf-8");
    });
    server.start();
    // Two logs keep the sources apart: the fetcher reports the address asked for, scrape the
    // address after the redirect.
    LogLines fetcher_log;
    LogLines scrape_log;
    ScratchFolder folder;
    Fetcher fetcher(fetcher_log.sink());

    const std::string final_url = server.url("/page");
    const Page page = scrape(server.url("/old"), fetcher, scrape_log.sink(), folder.path());
    // The title is trimmed at its ends but keeps its inner line break, while in the text each line
    // of it stands alone. Script and nav text ("Home") are left out, yet the image inside the nav
    // is kept, with its alt text trimmed and its source resolved against the final address.
    EXPECT_EQ(page, (Page{final_url,
                          "Our \n Title",
                          "Our\nTitle\nRead\nthis\nnow\n" + padding,
                          {{server.url("/pics/menu.jpg"), "Menu", final_url}},
                          "Requests"}));
    EXPECT_EQ(fetcher_log.lines, std::vector<std::string>{"Trying requests normal: " + server.url("/old")});
    EXPECT_EQ(scrape_log.lines, std::vector<std::string>{"Scraped with Requests: " + final_url});
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "downloads"));
}

// A page that moved and has not changed since: nothing is read, and its address is the one after the
// redirect, as a fresh read would record it.
TEST(ScrapePage, UnchangedPageKeepsTheAddressAfterRedirects) {
    LoopbackServer server;
    server.http().Get("/old", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("/new", 301);
    });
    server.http().Get("/new", [](const httplib::Request& request, httplib::Response& response) {
        // The 304 is sent only if the validator survives the redirect. Were it dropped on the way,
        // the full page would come back and not_modified would be false.
        if (request.get_header_value("If-None-Match") == "\"v1\"") {
            response.status = 304;
            return;
        }
        response.set_content(testing::filler_page(300, "New"), "text/html");
    });
    server.start();
    ScratchFolder folder;
    Fetcher fetcher(nullptr);

    const ScrapeResult result =
        scrape_if_changed(server.url("/old"), {"\"v1\"", ""}, fetcher, nullptr, folder.path());
    EXPECT_TRUE(result.not_modified);
    // With no body read there is no title, text, image or source to report, and no content to
    // hash, so everything but the address is empty.
    EXPECT_EQ(result.page, (Page{server.url("/new"), "", "", {}, ""}));
    EXPECT_EQ(result.content_hash, "");
}

}  // namespace
}  // namespace vornquist
