#!/usr/bin/env bash
# Asks the real program to quit in the ways a user does, before, during and
# after the analysis of a file: the main window's close request (as a window
# manager's close button sends it) and SIGINT (Ctrl+C in its terminal). Each
# time the program must exit with code 0 within a few seconds; a quit while
# the "Analyse" window is up cancels the analysis as its Cancel button does.
#   usage: quit_program.sh <program> <close_window helper> <work folder> [case ...]
# A case is "<when> <how>", e.g. "during sigint"; without any, all are run.
set -u
if [ -z "${SORVI_OWN_DISPLAY:-}" ] && command -v xvfb-run > /dev/null; then
  SORVI_OWN_DISPLAY=1 exec xvfb-run -a -n 160 -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi
program=$1 helper=$2 work=$3
cases=("${@:4}")
[ ${#cases[@]} -gt 0 ] || cases=("before close" "before sigint" "during close" "during sigint" "after sigint")
source "$(dirname "$0")/driver.sh"

# Long enough that its analysis (several seconds) is surely still running
# when the quit comes; large, so removed at the end.
long="$work/long.wav" short="$work/short.wav"
temporary+=("$long")
sox -n -r 44100 -c 1 -b 16 "$long" synth 1200 sine 440 vol 0.5 || fail "no long test file"
sox -n -r 44100 -c 1 -b 16 "$short" synth 3 sine 440 vol 0.5 || fail "no short test file"

quit() {
  case $1 in
    close) "$helper" "$wid" ;;
    sigint) kill -INT "$pid" ;;
  esac
}

# when: before (nothing loaded), during (the "Analyse" window shown), after
# (the analysis of a short file ended).
for case in "${cases[@]}"; do
  read -r when how <<< "$case"
  start_program
  case $when in
    before) sleep 0.5 ;;
    during)
      choose_file "$long"
      timeout 20 xdotool search --sync --onlyvisible --name '^Analyse' > /dev/null ||
        fail "no progress window"
      sleep 0.5
      [ -n "$(xdotool search --onlyvisible --name '^Analyse' 2>/dev/null)" ] ||
        fail "the analysis ended before the quit" ;;
    after)
      choose_file "$short"
      await_no_window '^(Please select|Analyse)' || fail "the analysis did not end"
      sleep 0.5 ;;
  esac
  asked=$(date +%s%N)
  quit "$how"
  await_exit 10
  echo "quit $when the analysis by $how: exit code 0 after $((($(date +%s%N) - asked) / 1000000)) ms"
done
echo "quit tests passed"
