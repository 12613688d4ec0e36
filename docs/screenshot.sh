#!/usr/bin/env bash
# Makes docs/morvik.png: starts ./run under a virtual X server, opens COM1 on the loop-back
# plug, sends a Modbus request with its CRC and photographs the window.
# Needs xvfb, xdotool and imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
display=:97
Xvfb "$display" -screen 0 1024x768x24 >/dev/null 2>&1 &
xvfb_pid=$!
run_pid=
cleanup() {
    [ -n "$run_pid" ] && kill "$run_pid" 2>/dev/null || true
    kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
sleep 1
./run >/dev/null 2>&1 &
run_pid=$!

window=
for _ in $(seq 1 300); do
    window=$(xdotool search --name '^Morvik$' 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 1
done
[ -n "$window" ] || { echo "Morvik did not start" >&2; exit 1; }
xdotool windowfocus "$window"
sleep 0.5
xdotool key alt+c
sleep 1
xdotool key Return
sleep 1
xdotool windowfocus "$window"
xdotool type --delay 20 "01 03 00 00 00 0a"
eval "$(xdotool getwindowgeometry --shell "$window")"
# Append CRC, then Send.
xdotool mousemove $((X + WIDTH * 70 / 100)) $((Y + 82)) click 1
sleep 0.5
xdotool key alt+e
sleep 1
import -window "$window" docs/morvik.png
echo "docs/morvik.png: ${WIDTH}x${HEIGHT}"
