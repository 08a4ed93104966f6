#!/usr/bin/env bash
# Builds the Debian package from a finished build folder and checks it the way a distribution would:
# every installed file is in it, the desktop entry and the AppStream file pass their validators, the
# icons have the sizes their folders promise, and the control file names the runtime libraries.
#   check_package.sh BUILD_FOLDER WORK_FOLDER PROGRAM...
set -euo pipefail

build="$1"
work="$2"
shift 2
programs=("$@")
app_id=org.vornquist.Vornquist

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" || {
    cat "$work/cpack.log"
    exit 1
}
packages=("$work"/*.deb)
if [ "${#packages[@]}" -ne 1 ] || [ ! -f "${packages[0]}" ]; then
    echo "expected one .deb in $work, found: ${packages[*]}" >&2
    exit 1
fi
deb="${packages[0]}"

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
expected=(
    ./usr/share/applications/$app_id.desktop
    ./usr/share/metainfo/$app_id.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/$app_id.svg
    ./usr/share/man/man1/vornquist.1.gz
    ./usr/share/man/man1/vornquist-cli.1.gz
)
for program in "${programs[@]}"; do
    expected+=("./usr/bin/$program")
done
sizes=(16 24 32 48 64 128 256 512)
for size in "${sizes[@]}"; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$contents" || fail "$file is not in the package"
done

root="$work/root"
dpkg-deb --extract "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "appstreamcli validate"
for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] || fail "/usr/bin/$program is not executable"
done
for page in vornquist vornquist-cli; do
    gzip -t "$root/usr/share/man/man1/$page.1.gz" || fail "$page.1.gz is not a whole gzip file"
    zcat "$root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' || fail "$page.1.gz holds no manual page"
done
# A PNG's width and height are the two big-endian words after "IHDR", at bytes 16 to 23.
for size in "${sizes[@]}"; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [ -f "$png" ] || continue
    read -r width height < <(od -An -tu1 -j16 -N8 "$png" |
        awk '{print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8}')
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
done

depends="$(dpkg-deb --field "$deb" Depends)"
for library in libqt6widgets6 libqt6gui6 libqt6core6 qt6-qpa-plugins libqt6keychain1 libsecret-1-0 libcurl4 libxml2 \
    libicu; do
    grep -q "\b$library" <<<"$depends" || fail "Depends lacks $library: $depends"
done
recommends="$(dpkg-deb --field "$deb" Recommends)"
[ "$recommends" = "chromium, chromium-driver" ] || fail "Recommends is '$recommends'"

if ((failures)); then
    exit 1
fi
echo "package $(basename "$deb") checked"
