#!/usr/bin/env bash
# Runs the end-to-end program on the current display, or on a virtual one
# when there is none.  usage: run_e2e.sh <program> <work folder>
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
mkdir -p "$2"
timeout 180 "$1" "$2" 2> "$2/stderr.txt"
status=$?
# Without a window manager some X requests fail harmlessly; leave those out.
grep -v "BadAtom" "$2/stderr.txt" >&2
exit $status
