#!/usr/bin/env bash
# Runs the end-to-end program on a virtual display of its own, so that other
# tests' windows (or a user's desktop) are not in its way; on the current
# display when xvfb-run is missing.  usage: run_e2e.sh <program> <work folder>
if [ -z "${SORVI_OWN_DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  SORVI_OWN_DISPLAY=1 exec xvfb-run -a -n 120 -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
[ -n "${DISPLAY:-}" ] || { echo "no display and no xvfb-run" >&2; exit 1; }
mkdir -p "$2"
timeout 180 "$1" "$2" 2> "$2/stderr.txt"
status=$?
# Without a window manager some X requests fail harmlessly; leave those out.
grep -v "BadAtom" "$2/stderr.txt" >&2
exit $status
