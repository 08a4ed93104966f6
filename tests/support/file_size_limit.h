#pragma once

#include <csignal>
#include <string>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "tests/support/forked.h"

namespace vornquist::testing {

// Runs `body` in a child process whose files may not grow beyond `limit` bytes, and returns the text the
// child hands back. A write past the limit then fails with EFBIG, as a full disk fails with ENOSPC. The
// limit ends with the child, so no other test can inherit it.
template <typename Body>
std::string in_child_with_file_size_limit(rlim_t limit, Body body) {
    const ForkedResult result = run_forked([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{limit, limit};
        return setrlimit(RLIMIT_FSIZE, &small) == 0 ? std::string(body()) : std::string("setrlimit failed");
    });
    EXPECT_EQ(result.status, 0) << "child status " << result.status;
    return result.answer;
}

}  // namespace vornquist::testing
