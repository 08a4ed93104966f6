#!/usr/bin/env bash
# Runs the tests again and again on a busy machine, to find the tests whose outcome depends on the
# machine's speed. Beside the tests, two busy processes per core run the whole time; the script starts
# them and ends them itself, on every way out.
#   bash scripts/stress.sh [--sanitized N] [--threads N] [--tests REGEX]
#     --sanitized N   whole passes of the ASan+UBSan build's tests (default 10)
#     --threads N     whole passes of the thread tests under ThreadSanitizer (default 5)
#     --tests REGEX   only the tests whose names match, in both builds
# Needs the builds that `bash scripts/setup.sh test` makes (build/test, and build/tsan for the thread
# passes); it builds them again first, so that it tests the code as it is. A pass goes on after a failure; at the end the
# script lists every test that failed, with the pass it failed in, and exits 1 if any did.
set -euo pipefail

cd "$(dirname "$0")/.."
sanitized_passes=10
thread_passes=5
filter=()
while (($#)); do
    case "$1" in
        --sanitized) sanitized_passes="$2"; shift 2 ;;
        --threads) thread_passes="$2"; shift 2 ;;
        --tests) filter=(-R "$2"); shift 2 ;;
        *)
            echo "usage: bash scripts/stress.sh [--sanitized N] [--threads N] [--tests REGEX]" >&2
            exit 2
            ;;
    esac
done
needs_build() {
    if [ ! -f "build/$1/CMakeCache.txt" ]; then
        echo "build/$1 is missing: run 'bash scripts/setup.sh test' first" >&2
        exit 2
    fi
}
if ((sanitized_passes > 0)); then
    needs_build test
    cmake --build build/test
fi
if ((thread_passes > 0)); then
    needs_build tsan
    cmake --build build/tsan --target vornquist_thread_tests
fi
source scripts/test_runs.sh

busy=()
end_load() {
    if ((${#busy[@]})); then
        kill "${busy[@]}" 2>/dev/null || true
        wait "${busy[@]}" 2>/dev/null || true
    fi
}
trap end_load EXIT
for _ in $(seq $((2 * $(nproc)))); do
    bash -c 'while :; do :; done' &
    busy+=($!)
done
echo "Load: ${#busy[@]} busy processes beside the tests on $(nproc) cores"

tests_run=0
failures=()
# run_passes LABEL BUILD COUNT RUNNER: COUNT passes of RUNNER, counting the tests it ran and the ones
# that failed (ctest lists them in its LastTestsFailed log).
run_passes() {
    local label=$1 build=$2 count=$3 runner=$4
    local failed_log="build/$build/Testing/Temporary/LastTestsFailed.log"
    mkdir -p "build/$build/Testing/Temporary"
    for pass in $(seq "$count"); do
        rm -f "$failed_log"
        local output="build/$build/Testing/Temporary/stress-pass.log"
        local started=$SECONDS
        "$runner" "${filter[@]}" >"$output" 2>&1 || true
        local total
        total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$output" | tail -n 1)
        if [ -z "$total" ]; then
            echo "$label pass $pass: ctest gave no summary; its output:" >&2
            cat "$output" >&2
            failures+=("$label pass $pass: no summary")
            continue
        fi
        tests_run=$((tests_run + total))
        local failed=0
        if [ -f "$failed_log" ]; then
            while IFS= read -r line; do
                failures+=("$label pass $pass: ${line#*:}")
                failed=$((failed + 1))
            done <"$failed_log"
            cp "$output" "build/$build/Testing/Temporary/stress-$label-pass-$pass-failed.log"
        fi
        echo "$label pass $pass of $count: $total tests, $failed failed ($((SECONDS - started)) s, load $(cut -d' ' -f1 /proc/loadavg))"
    done
}
run_passes sanitized test "$sanitized_passes" run_sanitized_tests
run_passes threads tsan "$thread_passes" run_thread_tests

echo "Stress: $sanitized_passes sanitized and $thread_passes thread passes, $tests_run tests run, ${#failures[@]} failed"
for failure in "${failures[@]}"; do
    echo "  failed: $failure"
done
if ((${#failures[@]})); then
    echo "The output of each failed pass is in build/*/Testing/Temporary/stress-*-failed.log"
    exit 1
fi
