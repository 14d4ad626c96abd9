#!/usr/bin/env bash
# Drives the real program as a user would, on a virtual display of its own
# (on the current one when xvfb-run is missing): start, "Load" a file through
# the file chooser, play with the button, stop with the space bar, close the
# window; the exit code must be 0 and the screenshot not blank. While it
# plays, audio must flow: the play position moves, and the tone reaches the
# audio device (an ALSA device of the test's own that writes what it gets
# into a file, taken at about a sound card's pace).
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

# The program's audio device: ALSA's default PCM, replaced (in a home folder of
# the program's own) by a file plugin in front of the null device. The file
# is a pipe drained at the byte rate of two float channels at 44.1 kHz.
home="$work/home"
mkdir -p "$home"
rm -f "$work/audio.pipe" "$work/audio.raw"
mkfifo "$work/audio.pipe" || fail "no pipe for the audio device"
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' \
  "$work/audio.pipe" > "$home/.asoundrc"
python3 "$(dirname "$0")/drain_audio.py" "$work/audio.pipe" "$work/audio.raw" 352800 &
drain=$!

# Without a window manager the close request needs the window-manager atoms,
# which the program only uses when they exist before it starts.
"$helper" --atoms > "$work/atoms.txt" &
atoms=$!
pid=""
trap 'kill $atoms $drain 2>/dev/null; [ -n "$pid" ] && kill $pid 2>/dev/null' EXIT
for _ in $(seq 150); do grep -q ready "$work/atoms.txt" 2>/dev/null && break; sleep 0.1; done

HOME="$home" "$program" 2> "$work/stderr.txt" &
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
# The play position (the line over the waveform) moves only while the audio
# device takes the sound.
wave() { xwd -root -silent | convert xwd:- -crop "$((WIDTH - 20))x100+$((X + 10))+$((Y + 100))" "$work/$1.png"; }
wave position1; sleep 1; wave position2
same position1 position2 && fail "the play position did not move: no audio flowing"
xdotool key space                                  # stops again
await stopped same idle || fail "the space bar did not stop playback"

deviation=$(convert "$work/screenshot.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" -colorspace gray \
              -format "%[fx:standard_deviation]" info:)
awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }' || fail "blank screenshot (deviation $deviation)"

# The tone itself reached the device, not only silence (more non-zero bytes
# than a quarter of a second of 16-bit stereo holds).
python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit(len(d) - d.count(0) <= 44100)' \
  "$work/audio.raw" || fail "no sound reached the audio device"

"$helper" "$wid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid"
status=$?
pid=""
grep -v "BadAtom" "$work/stderr.txt" >&2
[ "$status" -eq 0 ] || fail "exit code $status"
echo "program smoke test passed"
