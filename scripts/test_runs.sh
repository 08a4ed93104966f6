# The test runs that the setup script and the stress script share; sourced, from the repository's top
# folder, after the builds that `bash scripts/setup.sh test` makes. Extra arguments go to ctest.

# Every test of the ASan+UBSan build.
run_sanitized_tests() {
    (cd build/test && ctest --output-on-failure --timeout 600 -j 2 "$@")
}

# The tests that start threads, under ThreadSanitizer. Its reports on Qt's own frames are suppressed (Qt
# is not built for it), never those of this program. Threads left running at exit are not reported: a
# second Ctrl-C ends vornquist-cli at once, worker and all, by design. setarch -R turns off address
# space randomisation, whose spread on newer kernels leaves ThreadSanitizer no room for its shadow
# memory. The one test of a second Ctrl-C during a transfer is left out: ThreadSanitizer holds a signal
# back until the program reaches a point it watches, so the second Ctrl-C comes too late there. Nor is
# the test whose owner is a forked copy of the threaded test program: in such a child the sanitizer's
# own runtime can hang (about one run in seven here) before the guard has started.
run_thread_tests() {
    (cd build/tsan && TSAN_OPTIONS="suppressions=$PWD/../../tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0" \
        setarch "$(uname -m)" -R ctest --output-on-failure --timeout 600 -j 2 -L threads \
        -E 'CliTest.InterruptDuringTheScrapeStage|GuardedProcess.TheOwnersDeathEndsTheProgramAndRemovesItsFolder' "$@")
}
