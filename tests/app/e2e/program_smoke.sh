#!/usr/bin/env bash
# Drives the real program as a user would, on a virtual display of its own
# (on the current one when xvfb-run is missing): start, "Load" a file through
# the file chooser, play with the button, stop with the space bar, close the
# window; the exit code must be 0 and the screenshot not blank.
#   usage: program_smoke.sh <program> <close_window helper> <work folder>
set -u
# Other tests' windows (or a user's desktop) must not be in the way of its
# clicks and screenshots.
if [ -z "${SORVI_OWN_DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  SORVI_OWN_DISPLAY=1 exec xvfb-run -a -n 140 -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
[ -n "${DISPLAY:-}" ] || { echo "no display and no xvfb-run" >&2; exit 1; }
program=$1 helper=$2 work=$3
mkdir -p "$work"
for tool in xdotool xwd convert sox; do
  command -v "$tool" > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

fail() { echo "FAILED: $*" >&2; exit 1; }
shot() { xwd -root -silent | convert xwd:- "$1"; }

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 vol 0.5 || fail "no test file"

# Without a window manager the close request needs the window-manager atoms,
# which the program only uses when they exist before it starts.
"$helper" --atoms > "$work/atoms.txt" &
atoms=$!
pid=""
trap 'kill $atoms 2>/dev/null; [ -n "$pid" ] && kill $pid 2>/dev/null' EXIT
for _ in $(seq 150); do grep -q ready "$work/atoms.txt" 2>/dev/null && break; sleep 0.1; done

"$program" 2> "$work/stderr.txt" &
pid=$!

wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^SORVI' | head -1)
[ -n "$wid" ] || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$wid")"
# No window manager: no title bar, so the content starts at the window's origin.
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }

click $((X + 60)) $((Y + HEIGHT - 32))            # "Load"
chooser=$(timeout 20 xdotool search --sync --onlyvisible --name '^Please select an audio file' | head -1)
[ -n "$chooser" ] || fail "no file chooser"
eval "$(xdotool getwindowgeometry --shell --prefix C "$chooser")"
click $((CX + CWIDTH / 2 + 25)) $((CY + CHEIGHT - 63))   # its "file:" box
xdotool type --delay 20 "$work/tone.wav"
xdotool key Return; sleep 0.5; xdotool key Return   # into the folder, then open

for _ in $(seq 600); do   # the chooser, then the progress window, go away
  [ -z "$(xdotool search --onlyvisible --name '^(Please select|Analyse)' 2>/dev/null)" ] && break
  sleep 0.1
done
sleep 1

# The play button's picture, to tell "Play" from "Stop".
button() { xwd -root -silent | convert xwd:- -crop "100x25+$((X + 130))+$((Y + HEIGHT - 45))" "$work/$1.png"; }
# Pictures count as the same when at most a few pixels at the edge differ
# (the text "Play" against "Stop" changes hundreds).
same() { [ "$(compare -metric AE -fuzz 5% "$work/$1.png" "$work/$2.png" null: 2>&1)" -lt 50 ]; }
# await <name> same|differ <reference>: polls the button until it shows that.
await() {
  for _ in $(seq 150); do
    sleep 0.2
    button "$1"
    if same "$1" "$3"; then [ "$2" = same ] && return 0; else [ "$2" = differ ] && return 0; fi
  done
  return 1
}

click $((X + 400)) $((Y + 20))     # the header: takes the keyboard focus (no window manager gives it)
sleep 1
button idle
click $((X + 180)) $((Y + HEIGHT - 32))           # "Play"
xdotool mousemove $((X + 400)) $((Y + 20))
await playing differ idle || fail "Play did not start playback"
shot "$work/screenshot.png"
xdotool key space                                  # stops again
await stopped same idle || fail "the space bar did not stop playback"

deviation=$(convert "$work/screenshot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -colorspace gray \
              -format "%[fx:standard_deviation]" info:)
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "blank screenshot (deviation $deviation)"

"$helper" "$wid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
status=$?
pid=""
grep -v "BadAtom" "$work/stderr.txt" >&2
[ "$status" -eq 0 ] || fail "exit code $status"
echo "program smoke test passed"
