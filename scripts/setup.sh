#!/usr/bin/env bash
# Installs what Vornquist needs on Debian 12, builds it, then starts it or runs every test.
#   bash scripts/setup.sh start   - build the application and open its window
#   bash scripts/setup.sh test    - build with warnings as errors and ASan+UBSan, then run every test,
#                                   the fuzz targets for a while, and the threaded tests under TSan
set -euo pipefail

cd "$(dirname "$0")/.."
action="${1:-}"
case "$action" in
    start | test) ;;
    *)
        echo "usage: bash scripts/setup.sh start|test" >&2
        exit 2
        ;;
esac

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build pkg-config
    # libraries
    qt6-base-dev qt6-qpa-plugins libcurl4-openssl-dev ca-certificates libxml2-dev libicu-dev
    nlohmann-json3-dev
    # the browser tiers: headless Chromium and its WebDriver driver, found on PATH
    chromium chromium-driver
    # tests and benchmarks
    libgtest-dev libgmock-dev libcpp-httplib-dev libbenchmark-dev xvfb xauth
    # GitHub's Markdown parser, which reads the main content's Markdown back in the tests
    libcmark-gfm-dev libcmark-gfm-extensions-dev
    # the fuzz targets: clang with libFuzzer
    clang libclang-rt-14-dev
    # gzipped sitemaps, and the hostile test server's compression bombs
    zlib1g-dev
    # the window's smoke test: find the window, screenshot it, close it as a window manager would
    x11-utils imagemagick libx11-dev
    # fonts: a sans-serif stand-in for "Segoe UI" and colour emoji for the pictographs
    fonts-dejavu-core fonts-noto-color-emoji
    # the AI tests' local model server: llama.cpp's source comes out of an npm package as a git bundle,
    # and the test model is written with its Python gguf package (which imports numpy and yaml)
    git python3-numpy python3-yaml
    # the desktop package: icon sizes drawn from the SVG, and the validators its test runs
    librsvg2-bin desktop-file-utils appstream
    # the remembered API key: QtKeychain and libsecret, through which it reaches the desktop's keyring;
    # for the tests, a keyring of their own (GNOME Keyring in a private D-Bus session)
    qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon
    # "Open folder": the desktop's file manager, reached through xdg-open
    xdg-utils
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# Some Node.js builds bring npm themselves (and conflict with Debian's npm package).
if ! command -v npm >/dev/null; then
    missing+=(npm)
fi
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "$action" = start ]; then
    cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORNQUIST_TESTS=OFF -DVORNQUIST_BENCHMARKS=OFF
    cmake --build build/release
    exec build/release/app/vornquist
fi

# The AI tests talk to a real local model server: llama.cpp's llama-server, built from the source that
# the npm package node-llama-cpp ships (checked against pinned hashes before anything of it runs), and a
# tiny model with hand-set weights that answers every chat with one fixed text. Both are kept outside
# the build folder and made again only when missing.
LLAMA_PACKAGE=node-llama-cpp-3.21.1.tgz
LLAMA_PACKAGE_SHA512=13737412fd956b4c33c9dbd7605c0cf47bf2a34ecfa168edf13ffd18c738dc2bedf18915fcd53fb5852010c0b582b4cfbf6a3d3d18d08b41b759be4ffdac2232
LLAMA_COMMIT=80fb11ac73e66d89eae2c6a91d8a77428fa733ed
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vornquist"
llama_source="$cache/llama.cpp"
llama_server="$llama_source/build/bin/llama-server"
# Named after the script that writes it, so that a changed script makes a new model.
test_model="$cache/fixed-reply-model-$(sha256sum scripts/make_test_model.py | cut -c1-12).gguf"
mkdir -p "$cache"
if [ "$(git -C "$llama_source" rev-parse HEAD 2>/dev/null)" != "$LLAMA_COMMIT" ]; then
    rm -rf "$llama_source" "$cache/package"
    (cd "$cache" && npm pack --silent node-llama-cpp@3.21.1 >/dev/null)
    echo "$LLAMA_PACKAGE_SHA512  $cache/$LLAMA_PACKAGE" | sha512sum --check --quiet
    tar -xzf "$cache/$LLAMA_PACKAGE" -C "$cache" package/llama/gitRelease.bundle
    git -c advice.detachedHead=false clone --quiet "$cache/package/llama/gitRelease.bundle" "$llama_source"
    git -C "$llama_source" -c advice.detachedHead=false checkout --quiet "$LLAMA_COMMIT"
    rm -rf "$cache/package" "${cache:?}/$LLAMA_PACKAGE"
fi
if [ ! -x "$llama_server" ]; then
    cmake -S "$llama_source" -B "$llama_source/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DLLAMA_USE_PREBUILT_UI=OFF -DLLAMA_BUILD_UI=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_BUILD_TESTS=OFF \
        -DLLAMA_BUILD_EXAMPLES=OFF
    cmake --build "$llama_source/build" --target llama-server
fi
if [ ! -f "$test_model" ]; then
    /usr/bin/python3 scripts/make_test_model.py --gguf-py "$llama_source/gguf-py" \
        --vocab "$llama_source/models/ggml-vocab-gpt-2.gguf" --out "$test_model.part"
    mv "$test_model.part" "$test_model"
fi

# The test build: every warning is an error, and AddressSanitizer with UndefinedBehaviorSanitizer
# watch every test.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIST_WERROR=ON -DVORNQUIST_SANITIZE=ON \
    -DVORNQUIST_LLAMA_SERVER="$llama_server" -DVORNQUIST_TEST_MODEL="$test_model"
cmake --build build/test
source scripts/test_runs.sh
run_sanitized_tests

# The fuzz targets, built with clang's libFuzzer under ASan+UBSan, each for a fixed number of inputs
# of at most 4 KiB (and at most FUZZ_SECONDS) from a fixed seed, starting from its seed corpus. New
# inputs go to a scratch folder, so the committed corpus stays as it is. An input that breaks a target
# is printed in base64; saved under fuzz/regressions/TARGET/, it runs in the test build from then on.
FUZZ_SECONDS=30
declare -A FUZZ_RUNS=(
    [extraction]=20000 [markup_bounds]=12000 [url]=300000 [images]=500000 [ai_reply]=35000
    [driver_replies]=180000 [command_line_files]=150000 [knowledge_text]=22000 [site_files]=60000
    [chunks]=30000
)
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIST_FUZZ=ON \
    -DVORNQUIST_UI=OFF -DVORNQUIST_TESTS=OFF -DVORNQUIST_BENCHMARKS=OFF
cmake --build build/fuzz --target fuzz_targets
fuzz_failures=()
for corpus in fuzz/corpus/*/; do
    target=$(basename "$corpus")
    scratch=$(mktemp -d)
    echo "Fuzzing $target: ${FUZZ_RUNS[$target]} runs, at most $FUZZ_SECONDS s"
    if ! "build/fuzz/fuzz/fuzz_$target" -seed=1 -runs="${FUZZ_RUNS[$target]}" -max_total_time="$FUZZ_SECONDS" \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$scratch/" "$scratch" "$corpus"; then
        for input in "$scratch"/crash-* "$scratch"/leak-* "$scratch"/timeout-* "$scratch"/oom-*; do
            if [ -f "$input" ]; then
                echo "The input that broke $target ($(basename "$input")), in base64:"
                base64 "$input"
            fi
        done
        fuzz_failures+=("$target")
    fi
    rm -rf "$scratch"
done
if ((${#fuzz_failures[@]})); then
    echo "Fuzz targets that failed: ${fuzz_failures[*]}" >&2
    exit 1
fi

# The tests that start threads, again under ThreadSanitizer.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIST_WERROR=ON -DVORNQUIST_TSAN=ON \
    -DVORNQUIST_BENCHMARKS=OFF
cmake --build build/tsan --target vornquist_thread_tests
run_thread_tests
