/*
 * Feeds log lines to progress_of_log_line in the order of a run and checks which of them yield a
 * stage, a position and a total. Mapping lines get their position from a counter shared between
 * the calls, while scrape lines carry position and total in their own text.
 */
#include "core/run_progress.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vornquist {
namespace {

TEST(ProgressOfLogLine, MappingAndScrapeLines) {
    struct Case {
        std::string line;
        std::optional<Progress> progress;
    };
    // In the order of a run: each recorded address of the map counts, whatever its kind.
    const std::vector<Case> cases = {
        {"Project folder initialized securely at: /tmp/kb", std::nullopt},
        {"[SITEMAP] Discovered Page 1: http://example.com/", Progress{Stage::mapping, 1, 500}},
        {"[SITEMAP] Discovered Media: http://example.com/a.pdf", Progress{Stage::mapping, 2, 500}},
        {"[SITEMAP] Blocked (Rate Limit): http://example.com/b", std::nullopt},
        {"[SITEMAP] Discovered Page 3: http://example.com/c", Progress{Stage::mapping, 3, 500}},
        {"[1/40] http://example.com/", Progress{Stage::scraping, 1, 40}},
        {"[12/40] http://example.com/[x]", Progress{Stage::scraping, 12, 40}},
        {"[12/40]http://example.com/", std::nullopt},
        {"[x/40] http://example.com/", std::nullopt},
        {"[12/] http://example.com/", std::nullopt},
        {"[12/40", std::nullopt},
        {" [1/2] indented", std::nullopt},
        {"SCRAPING/DOWNLOAD FAILED: [1/2] is not a page", std::nullopt},
    };
    // Shared by the calls below, so the order of the cases matters. The media line has no number
    // of its own and takes position 2, and the blocked line leaves the count alone, so the next
    // page gets 3.
    std::size_t recorded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<Progress> progress = progress_of_log_line(c.line, recorded);
        // Must stop here on a mismatch: the checks below read c.progress, which would be empty if
        // only the result had a value.
        ASSERT_EQ(progress.has_value(), c.progress.has_value());
        if (progress) {
            EXPECT_EQ(progress->stage, c.progress->stage);
            EXPECT_EQ(progress->position, c.progress->position);
            EXPECT_EQ(progress->total, c.progress->total);
        }
    }
    EXPECT_EQ(recorded, 3u);
}

}  // namespace
}  // namespace vornquist
