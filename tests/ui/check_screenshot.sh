#!/usr/bin/env bash
# Looks at a screenshot of the main window just after start-up (980 x 620, dark theme): the theme's
# colours where the layout fixes them, and drawn text in the label areas. A blank or unthemed window
# fails.
#   check_screenshot.sh SCREENSHOT.png
set -euo pipefail
screenshot="$1"

failures=0
fail() {
    echo "screenshot check: $*" >&2
    failures=$((failures + 1))
}

pixel() {
    convert "$screenshot" -format "%[hex:p{$1,$2}]" info:
}

# NAME X Y COLOUR: one pixel of a plain area.
expect_pixel() {
    local got
    got="$(pixel "$2" "$3")"
    [ "$got" = "$4" ] || fail "$1 at $2,$3 is #$got, not #$4"
}

expect_pixel "window background, top left" 3 3 18181B
expect_pixel "window background, bottom right" 975 615 18181B
expect_pixel "console" 490 570 09090B
expect_pixel "console" 30 500 09090B

# The six entries of "1. Project and AI options" sit one under the other across x = 300; where exactly
# depends on the font, so count their fill down that column.
entry_pixels="$(convert "$screenshot" -crop 1x260+300+40 +repage txt:- | grep -c '#09090B' || true)"
[ "$entry_pixels" -ge 60 ] || fail "only $entry_pixels pixels of entry fill #09090B down x = 300"

# Text was drawn: the header and the form's labels are not a single colour.
for area in "header label:110x26+10+8" "form labels:90x180+12+70"; do
    geometry="${area#*:}"
    colours="$(convert "$screenshot" -crop "$geometry" +repage -format '%k' info:)"
    [ "$colours" -gt 2 ] || fail "the ${area%%:*} area $geometry holds $colours colour(s): no text drawn"
done

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "screenshot: theme colours and text in place"
