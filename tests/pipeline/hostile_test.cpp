// A hostile site against the bounds of retrieval: bodies that never end, compression bombs, drips,
// stalls, broken downloads and links planted in downloads/. Each case proves its rule with small
// bounds, and shows the message, the memory the test process needed and the files left behind.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fetch/fetcher.h"
#include "pipeline/scrape.h"
#include "tests/support/hostile_server.h"
#include "tests/support/process_memory.h"
#include "tests/support/recording.h"
#include "tests/support/scratch_folder.h"

namespace vornquist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::failure_of;
using testing::HostileServer;
using testing::read_file;
using testing::ScratchFolder;
using testing::status_kilobytes;

constexpr std::uint64_t MiB = std::uint64_t{1} << 20;

struct Measured {
    std::string failure;
    long peak_rise_kib = 0;
    double seconds = 0;
};

// The failure of `call`, the rise of this process's peak resident memory while it ran, and its time.
template <typename Call>
Measured measure(Call&& call) {
    // Start the peak afresh, so that earlier tests' memory does not hide this one's.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kilobytes("VmHWM");
    const Clock::time_point start = Clock::now();
    Measured measured;
    measured.failure = failure_of(call);
    measured.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    measured.peak_rise_kib = status_kilobytes("VmHWM") - before;
    return measured;
}

std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TransferLimits limits(std::chrono::milliseconds idle, std::chrono::milliseconds total,
                      std::uint64_t max_bytes) {
    return TransferLimits{.idle = idle, .total = total, .max_bytes = max_bytes};
}

// The defaults are the real values: 15 s to connect and for each wait, and the given whole-transfer
// bounds.
void expect_real_bounds(const TransferLimits& bounds, std::chrono::milliseconds total,
                        std::uint64_t max_bytes) {
    EXPECT_EQ(bounds.connect, 15s);
    EXPECT_EQ(bounds.idle, 15s);
    EXPECT_EQ(bounds.total, total);
    EXPECT_EQ(bounds.max_bytes, max_bytes);
    EXPECT_EQ(bounds.max_redirects, 20);
}

TEST(HostilePages, EveryPageRequestIsBoundedInMemoryAndTime) {
    HostileServer server;
    testing::gzip_bomb();  // made before any measurement
    struct Case {
        std::string name;
        std::string url;
        TransferLimits limits;
        std::string failure;  // a part of the message
        long max_peak_rise_kib;
        double max_seconds;
    };
    const std::vector<Case> cases = {
        {"endless body without length or chunks", server.endless_url("/page"), limits(15s, 120s, MiB),
         "The page is larger than 1 MiB", 16 * 1024, 10},
        {"endless chunked body", server.endless_chunked_url("/page"), limits(15s, 120s, MiB),
         "The page is larger than 1 MiB", 16 * 1024, 10},
        {"gzip bomb of 256 MiB in 250 KiB", server.url("/bomb/page.html"), limits(15s, 120s, MiB),
         "The page is larger than 1 MiB", 16 * 1024, 10},
        // Every wait is far below the idle limit, so only the overall limit ends it.
        {"slow drip", server.url("/drip/page?every=200"), limits(1s, 2s, MiB),
         "Timeout was reached (Operation timed out after 2", 16 * 1024, 4},
        {"stall in the middle of the body", server.url("/stall/page?bytes=3000"), limits(1s, 120s, MiB),
         "Timeout was reached (No data arrived for 1 second)", 16 * 1024, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetcher fetcher(nullptr);
        fetcher.minimum_interval = 0s;
        fetcher.page_limits = c.limits;
        const Measured measured = measure([&] { fetcher.http_plain(c.url); });
        EXPECT_NE(measured.failure.find(c.failure), std::string::npos) << measured.failure;
        EXPECT_LT(measured.peak_rise_kib, c.max_peak_rise_kib);
        EXPECT_LT(measured.seconds, c.max_seconds);
        // The mapper's fast chain goes through the same tiers and bounds (shown where it costs no time).
        if (c.max_seconds > 5) {
            EXPECT_EQ(failure_of([&] { fetcher.fast_get(c.url); }), "Fast fetch failed");
        }
    }
}

TEST(HostilePages, TheRealPageBoundIs64MiBOfDecodedMarkup) {
    HostileServer server;
    expect_real_bounds(Fetcher(nullptr).page_limits, 120s, 64 * MiB);

    Fetcher fetcher(nullptr);
    fetcher.minimum_interval = 0s;
    const std::string url = server.url("/bomb/page.html");
    const Measured measured = measure([&] { fetcher.http_plain(url); });
    EXPECT_EQ(measured.failure, "The page is larger than 64 MiB");
    // Without the bound the bomb's markup alone would take 256 MiB.
    EXPECT_LT(measured.peak_rise_kib, 240 * 1024);
}

TEST(HostilePages, DripWithinTheLimitsSucceedsThoughSlowerThanAByteASecond) {
    HostileServer server;
    Fetcher fetcher(nullptr);
    fetcher.minimum_interval = 0s;
    // Gaps of 1.2 s under an idle limit of 2 s: an average-speed rule of one byte a second over the idle
    // time would cut this off, since 16 bytes arrive per 1.2 s only in bursts.
    fetcher.page_limits = limits(2s, 20s, MiB);
    const RetrievalResult result = fetcher.http_plain(server.url("/drip/page?every=1200&pieces=4"));
    EXPECT_EQ(result.markup, "<p>drip drip</p><p>drip drip</p><p>drip drip</p><p>drip drip</p>");
}

class HostileDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(downloads_);
        std::ofstream(downloads_ / "report.pdf") << "from an earlier run";
    }

    ScratchFolder folder_;
    const fs::path downloads_ = folder_.path() / "downloads";
    HostileServer server_;
};

TEST_F(HostileDownloads, FailedDownloadsLeaveTheEarlierFileWholeAndNoPartialFile) {
    testing::gzip_bomb();
    struct Case {
        std::string name;
        std::string url;
        TransferLimits limits;
        std::string failure;
    };
    const TransferLimits small = limits(1s, 60s, MiB);
    const std::vector<Case> cases = {
        {"gzip bomb", server_.url("/bomb/report.pdf"), small, "The file is larger than 1 MiB"},
        {"endless chunked body", server_.endless_chunked_url("/report.pdf"), small,
         "The file is larger than 1 MiB"},
        {"slow drip", server_.url("/drip/report.pdf?every=200"), limits(1s, 2s, MiB),
         "Operation timed out after 2"},
        {"stall", server_.url("/stall/report.pdf?bytes=20000"), small,
         "Timeout was reached (No data arrived for 1 second)"},
        {"interrupted transfer", server_.url("/cut/report.pdf?bytes=50000"), small,
         "Transferred a partial file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fetcher fetcher(nullptr);
        fetcher.download_limits = c.limits;
        const Measured measured = measure([&] { scrape(c.url, fetcher, nullptr, folder_.path()); });
        EXPECT_NE(measured.failure.find(c.failure), std::string::npos) << measured.failure;
        EXPECT_LT(measured.peak_rise_kib, 16 * 1024);
        EXPECT_LT(measured.seconds, 5.0);
        EXPECT_EQ(read_file(downloads_ / "report.pdf"), "from an earlier run");
        EXPECT_EQ(files_in(folder_.path()), (std::vector<std::string>{"downloads", "downloads/report.pdf"}));
    }
}

TEST_F(HostileDownloads, TheRealDocumentBoundsLetLargeFilesThrough) {
    expect_real_bounds(Fetcher(nullptr).download_limits, 60min, 4096 * MiB);

    // The bomb's 256 MiB is a large file, not an attack, for a document: it arrives whole and replaces
    // the earlier file.
    Fetcher fetcher(nullptr);
    const Page page = scrape(server_.url("/bomb/report.pdf"), fetcher, nullptr, folder_.path());
    EXPECT_EQ(page.text, "[.PDF File] Successfully downloaded to downloads/report.pdf");
    EXPECT_EQ(fs::file_size(downloads_ / "report.pdf"), 256 * MiB);
    EXPECT_EQ(files_in(folder_.path()), (std::vector<std::string>{"downloads", "downloads/report.pdf"}));
}

TEST_F(HostileDownloads, PlantedLinkIsReplacedNotFollowed) {
    ScratchFolder outside;
    const fs::path victim = outside.path() / "victim.txt";
    std::ofstream(victim) << "outside the project";
    fs::remove(downloads_ / "report.pdf");
    fs::create_symlink(victim, downloads_ / "report.pdf");

    // A failed download leaves the link alone and writes nothing through it.
    Fetcher fetcher(nullptr);
    EXPECT_NE(failure_of([&] {
                  scrape(server_.url("/cut/report.pdf?bytes=5000"), fetcher, nullptr, folder_.path());
              }).find("Transferred a partial file"),
              std::string::npos);
    EXPECT_TRUE(fs::is_symlink(downloads_ / "report.pdf"));
    EXPECT_EQ(read_file(victim), "outside the project");

    // A complete one replaces the link with the file.
    Fetcher next_run(nullptr);
    const Page page =
        scrape(server_.url("/drip/report.pdf?every=0&pieces=2"), next_run, nullptr, folder_.path());
    EXPECT_EQ(page.title, "report.pdf");
    EXPECT_FALSE(fs::is_symlink(downloads_ / "report.pdf"));
    EXPECT_EQ(read_file(downloads_ / "report.pdf"), "<p>drip drip</p><p>drip drip</p>");
    EXPECT_EQ(read_file(victim), "outside the project");
}

}  // namespace
}  // namespace vornquist
