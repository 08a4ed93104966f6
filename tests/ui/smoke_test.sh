#!/usr/bin/env bash
# Starts the real program on a private Xvfb display, waits for its window "Vornquist", saves a
# screenshot of it and checks what it shows (check_screenshot.sh), closes the window as a window
# manager would and expects a clean exit, with the form written for the next launch.
#   smoke_test.sh PROGRAM CLOSE-WINDOW-HELPER SCREENSHOT.png
set -euo pipefail
program="$1"
close_window="$2"
screenshot="$3"

for tool in Xvfb xwininfo import convert; do
    if ! command -v "$tool" > /dev/null; then
        echo "smoke test: $tool is missing (bash scripts/setup.sh installs it)" >&2
        exit 1
    fi
done

work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2> /dev/null; then kill -9 "$app_pid" 2> /dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2> /dev/null || true; wait "$xvfb_pid" 2> /dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the descriptor once it takes connections.
# Without -noreset it resets whenever its last client leaves, and a program that connects during the
# reset is turned away: each look for the window below would open that gap.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "smoke test: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Under the sanitizers, leaks that belong to system libraries are not the program's.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/leak_suppressions.txt:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
HOME="$work" XDG_CONFIG_HOME="$work/.config" "$program" > "$work/app.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 200); do
    window="$(xwininfo -root -tree 2> /dev/null | awk '/"Vornquist": \(/ {print $1; exit}')"
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
done
if [ -z "$window" ]; then
    echo "smoke test: no window titled Vornquist appeared" >&2
    cat "$work/app.log" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
geometry="$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')"
echo "window $window, $geometry"
[ "$geometry" = "980x620" ] || { echo "smoke test: unexpected window size $geometry" >&2; exit 1; }

sleep 1  # let the first frame and the first drain of the events queue happen
import -window "$window" "$screenshot"
echo "screenshot: $screenshot"
bash "$(dirname "$0")/check_screenshot.sh" "$screenshot"

"$close_window" "$window"
for _ in $(seq 100); do
    kill -0 "$app_pid" 2> /dev/null || break
    sleep 0.1
done
if kill -0 "$app_pid" 2> /dev/null; then
    echo "smoke test: the program did not end after its window was closed" >&2
    exit 1
fi
set +e
wait "$app_pid"
status=$?
set -e
app_pid=""
if [ "$status" -ne 0 ]; then
    echo "smoke test: the program ended with status $status" >&2
    cat "$work/app.log" >&2
    exit 1
fi
# Closing the window wrote the form for the next launch, in the desktop's place for settings.
settings="$work/.config/Vornquist/Vornquist.conf"
if ! grep -qx 'project=knowledge-project' "$settings" 2> /dev/null; then
    echo "smoke test: closing the window did not write the form to $settings" >&2
    exit 1
fi
echo "1 passed, 0 failed"
