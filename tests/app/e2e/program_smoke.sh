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
if [ -z "${SORVI_OWN_DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  SORVI_OWN_DISPLAY=1 exec xvfb-run -a -n 140 -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
program=$1 helper=$2 work=$3

# The program's audio device: ALSA's default PCM, replaced by a file plugin in
# front of the null device. The file is a pipe drained at the byte rate of two
# float channels at 44.1 kHz.
home="$work/home"
mkdir -p "$home"
rm -f "$work/audio.pipe" "$work/audio.raw"
mkfifo "$work/audio.pipe" || { echo "FAILED: no pipe for the audio device" >&2; exit 1; }
printf 'pcm.!default {\n  type file\n  slave.pcm "null"\n  file "%s"\n  format "raw"\n}\n' \
  "$work/audio.pipe" > "$home/.asoundrc"

source "$(dirname "$0")/driver.sh"

python3 "$(dirname "$0")/drain_audio.py" "$work/audio.pipe" "$work/audio.raw" 352800 &
background+=($!)

sox -n -r 44100 -c 2 -b 16 "$work/tone.wav" synth 3 sine 440 vol 0.5 || fail "no test file"

start_program
choose_file "$work/tone.wav"
await_no_window '^(Please select|Analyse)'   # the chooser, then the progress window, go away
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
await_exit 10
echo "program smoke test passed"
