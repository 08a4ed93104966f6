#!/usr/bin/env bash
# Installs what Vornquist needs on Debian 12, builds it, then starts it or runs every test.
#   bash scripts/setup.sh start   - build the application and open its window
#   bash scripts/setup.sh test    - build with warnings as errors and ASan+UBSan, then run every test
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
    # the hostile test server's compression bombs
    zlib1g-dev
    # the window's smoke test: find the window, screenshot it, close it as a window manager would
    x11-utils imagemagick libx11-dev
    # fonts: a sans-serif stand-in for "Segoe UI" and colour emoji for the pictographs
    fonts-dejavu-core fonts-noto-color-emoji
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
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

# The test build: every warning is an error, and AddressSanitizer with UndefinedBehaviorSanitizer
# watch every test.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNQUIST_WERROR=ON -DVORNQUIST_SANITIZE=ON
cmake --build build/test
cd build/test
ctest --output-on-failure --timeout 600 -j 2
