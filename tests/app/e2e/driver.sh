# Drives the real program as a user would, on a virtual display: sourced by
# the scripts that start it, with `program`, `helper` (the close_window
# helper) and `work` (a folder of the script's own) set, and with the
# display re-run of the sourcing script (on an Xvfb display of its own, so
# that other tests' windows or a user's desktop are not in the way of its
# clicks and screenshots; on the current display when xvfb-run is missing)
# already done:
#   [ -z "${SORVI_OWN_DISPLAY:-}" ] && command -v xvfb-run > /dev/null &&
#     SORVI_OWN_DISPLAY=1 exec xvfb-run -a -n N -s "..." "$0" "$@"

[ -n "${DISPLAY:-}" ] || { echo "no display and no xvfb-run" >&2; exit 1; }
mkdir -p "$work"
for tool in xdotool xwd convert sox; do
  command -v "$tool" > /dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

fail() { echo "FAILED: $*" >&2; exit 1; }
shot() { xwd -root -silent | convert xwd:- "$1"; }
# No window manager: no title bar, so a window's content starts at its origin.
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.5; }

# Processes to end and files to remove when the script ends, whatever way it
# ends.
pid=""
background=()
temporary=()
trap 'kill "${background[@]}" 2>/dev/null; [ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -f "${temporary[@]}"' EXIT

# The program's settings and its audio device live in a home folder of its
# own; the device is ALSA's default PCM, which the caller may write into
# "$home/.asoundrc" (ALSA's null device when it does not).
home="$work/home"
mkdir -p "$home"
[ -f "$home/.asoundrc" ] || printf 'pcm.!default {\n  type null\n}\n' > "$home/.asoundrc"

# Without a window manager the close request needs the window-manager atoms,
# which the program only uses when they exist before it starts.
"$helper" --atoms > "$work/atoms.txt" &
background+=($!)
for _ in $(seq 150); do grep -q ready "$work/atoms.txt" 2>/dev/null && break; sleep 0.1; done

# Starts the program and waits for its main window: sets pid, wid and the
# window's X, Y, WIDTH and HEIGHT.
start_program() {
  HOME="$home" "$program" 2> "$work/stderr.txt" &
  pid=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name '^SORVI' | head -1)
  [ -n "$wid" ] || fail "no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
}

# Opens a file through "Load" and the file chooser; returns once the chooser
# has been answered (the analysis then runs behind the progress window).
choose_file() {
  click $((X + 60)) $((Y + HEIGHT - 32))            # "Load"
  local chooser
  chooser=$(timeout 20 xdotool search --sync --onlyvisible --name '^Please select an audio file' | head -1)
  [ -n "$chooser" ] || fail "no file chooser"
  eval "$(xdotool getwindowgeometry --shell --prefix C "$chooser")"
  click $((CX + CWIDTH / 2 + 25)) $((CY + CHEIGHT - 63))   # its "file:" box
  xdotool type --delay 20 "$1"
  xdotool key Return; sleep 0.5; xdotool key Return   # into the folder, then open
}

# Waits until no visible window's name matches the pattern.
await_no_window() {
  for _ in $(seq 600); do
    [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# await_exit <seconds>: waits that long for the program to end and sets
# status to its exit code; a program still running then is killed and
# reported as hanging.
await_exit() {
  local tenths=$(($1 * 10))
  for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null
    pid=""
    fail "still running $1 s after the quit"
  fi
  wait "$pid"
  status=$?
  pid=""
  # Without a window manager some X requests fail harmlessly; leave those out.
  grep -v "BadAtom" "$work/stderr.txt" >&2
  [ "$status" -eq 0 ] || fail "exit code $status"
}
