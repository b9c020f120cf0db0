#!/usr/bin/env bash
# The real program on a real X server (Xvfb): started with no argument and a
# configuration folder of its own, it shows the session dialog; Enter opens, the
# window appears, and the choice is remembered.
#   xvfb_check.sh PROGRAM
set -euo pipefail
program=$1
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not installed (scripts/setup.sh installs it)"; exit 0; }
done

work=$(mktemp -d)
xvfb= quorvel=
cleanup() {
    [ -n "$quorvel" ] && kill "$quorvel" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A free display, chosen by the server itself.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$program" 2>"$work/quorvel.log" &
quorvel=$!

dialog=$(timeout 20 xdotool search --sync --onlyvisible --name '^Quorvel: port and settings$' | head -n1) \
    || { echo "no session dialog appeared:"; cat "$work/quorvel.log"; exit 1; }
timeout 20 xdotool windowfocus --sync "$dialog"
# Without a window manager the first key after the focus moves can come before Qt
# takes the focus, and is lost: Enter is pressed until the window shows, at most 10
# times. Nothing but Enter is pressed, so only Enter can have opened it.
window=
for _ in $(seq 10); do
    xdotool key Return
    window=$(timeout 1 xdotool search --sync --onlyvisible --name '^Quorvel$' || true)
    [ -n "$window" ] && break
done
[ -n "$window" ] || { echo "Open did not reach the window:"; cat "$work/quorvel.log"; exit 1; }
grep -q '^\[last\]' "$work/config/quorvel/quorvel.conf" || { echo "the choice was not remembered"; exit 1; }

# Asked to end, it ends as a closed window does.
kill "$quorvel"
status=0
wait "$quorvel" || status=$?
quorvel=
[ "$status" -eq 0 ] || { echo "ended with status $status:"; cat "$work/quorvel.log"; exit 1; }
echo "the dialog showed, Open reached the window"
