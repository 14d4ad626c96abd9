#!/usr/bin/env bash
# The analysis tool's command line: its help, the formats it reads (those the
# program reads, told apart by content) and the program's own one-line
# reasons for a file that gives nothing to analyse.
#   usage: analyse_cli.sh <analyse> <damaged fixtures folder> <work folder>
set -u
tool=$1 fixtures=$2 work=$3
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work" && cd "$work" || fail "no work folder"

# --help: the usage on stdout, exit status 0, and what every option takes.
"$tool" --help > help.txt 2> help.err || fail "--help exits with $?"
[ -s help.txt ] && [ ! -s help.err ] || fail "--help prints not on stdout alone"
for text in "--vocabulary extended|majmin" "--beats FILE" "file to read (input)" "INPUT" "OUTPUT" "(output"; do
  grep -qF -- "$text" help.txt || fail "the usage does not say: $text"
done
"$tool" only-one-file > /dev/null 2> usage.err
[ $? -eq 2 ] && grep -qF -- "--beats FILE" usage.err || fail "a wrong command line gives no usage on stderr with status 2"

# Every format the program reads, whatever the file is named.
command -v sox > /dev/null || fail "missing tool: sox"
sox -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 220 sine 277 vol 0.4 || fail "no test file"
sox tone.wav tone.flac && sox tone.wav tone.aiff && sox tone.wav tone.ogg || fail "no test files"
cp tone.flac flac-named.wav
files="tone.wav tone.flac tone.aiff tone.ogg flac-named.wav"
if command -v lame > /dev/null; then
  lame --quiet -b 128 tone.wav tone.mp3 && files="$files tone.mp3"
fi
for f in $files "$fixtures"/*; do
  "$tool" "$f" out.json 2> err.txt || fail "$f: exit status $?: $(cat err.txt)"
  grep -q '^{"beats": \[.*\], "chords": \[{"start": 0.000000, "label": ".*", "likelihood": .*}\]}$' out.json \
    || fail "$f: output not in the tool's format: $(head -c 200 out.json)"
done

# A file that gives nothing: the program's reason on stderr, exit status 1.
printf 'not audio at all\n' > notes.wav
: > empty.mp3
head -c 44 tone.wav > "header only.wav"
for case in "notes.wav|Could not read notes.wav as audio." "empty.mp3|Could not read empty.mp3 as audio." \
            "header only.wav|header only.wav holds no audio." "missing.flac|Could not read missing.flac as audio."; do
  f=${case%%|*} reason=${case#*|}
  "$tool" "$f" out.json > /dev/null 2> err.txt
  status=$?
  [ $status -eq 1 ] || fail "$f: exit status $status"
  [ "$(cat err.txt)" = "analyse: $reason" ] || fail "$f: stderr says: $(cat err.txt)"
done
echo "analyse command line: all checks passed"
