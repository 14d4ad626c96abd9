#!/usr/bin/env bash
# The analysis tool's command line: its help, the formats it reads (those the
# program reads, told apart by content) and the program's own one-line
# reasons for a file that gives nothing to analyse, and an OUTPUT that cannot
# be written named before the analysis.
#   usage: analyse_cli.sh <analyse> <damaged and hostile fixtures folder> <work folder>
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
grep -qF "beat_in_bar is the beat's number in its bar" help.txt && grep -qF "before the first" help.txt \
  || fail "the usage does not say what beat_in_bar holds"

# An unknown option or value, or a wrong number of files: named on the first
# line, then the usage, status 2.
while IFS='|' read -r args first; do
  # shellcheck disable=SC2086  # the arguments are split on purpose
  "$tool" $args > /dev/null 2> usage.err
  status=$?
  [ $status -eq 2 ] || fail "$args: exit status $status"
  [ "$(head -n 1 usage.err)" = "$first" ] || fail "$args: stderr begins: $(head -n 1 usage.err)"
  grep -qF -- "--beats FILE" usage.err || fail "$args: no usage after the reason"
done <<'CASES'
--vocabulary bogus in.wav out.json|analyse: unknown vocabulary "bogus" (extended or majmin)
--bogus in.wav out.json|analyse: unknown option --bogus
in.wav out.json -x|analyse: unknown option -x
in.wav out.json --vocabulary|analyse: --vocabulary needs a value
in.wav out.json --beats|analyse: --beats needs a value
|analyse: no INPUT and OUTPUT given
--vocabulary majmin|analyse: no INPUT and OUTPUT given
only-one-file|analyse: no OUTPUT given
in.wav out.json extra|analyse: one INPUT and one OUTPUT expected, 3 files given
CASES

# Every format the program reads, whatever the file is named.
command -v sox > /dev/null || fail "missing tool: sox"
sox -n -r 44100 -c 2 -b 16 tone.wav synth 3 sine 220 sine 277 vol 0.4 || fail "no test file"
sox tone.wav tone.flac && sox tone.wav tone.aiff && sox tone.wav tone.ogg || fail "no test files"
cp tone.flac flac-named.wav
files="tone.wav tone.flac tone.aiff tone.ogg flac-named.wav"
if command -v lame > /dev/null; then
  lame --quiet -b 128 tone.wav tone.mp3 && files="$files tone.mp3"
fi
# Of the damaged and hostile fixtures, those no decoder reads give the
# opener's reason, and those of 8 kHz the engines' refusal of the rate; every
# other one analyses.
refused=" wav-12-bit.wav wav-second-fmt-chunk-mask-top-bit.wav wav-two-data-chunks.wav aiff-2ch-23045-bit.aiff aiff-two-ssnd-chunks.aiff mp3-4-byte-free-format-frames.mp3 "
rate8k=" wav-behind-id3v2-tag.wav flac-behind-id3v2-tag.flac flac-damaged-frame-header.flac flac-streaminfo-8ch-frames-mono.flac flac-total-samples-4294967396.flac mp3-mpeg25-8kbps.mp3 mp3-8k-damaged-positioned-reads.mp3 mp3-8k-dual-channel-uninitialised-samples.mp3 "
for f in $files "$fixtures"/*; do
  name=$(basename "$f")
  expected=""
  [[ "$refused" == *" $name "* ]] && expected="analyse: Could not read $name as audio."
  [[ "$rate8k" == *" $name "* ]] \
    && expected="analyse: $f has a sample rate of 8000 Hz; the beat tracker needs at least 11025 Hz and the chord engine needs at least 16000 Hz."
  "$tool" "$f" out.json 2> err.txt
  status=$?
  if [ -n "$expected" ]; then
    [ $status -eq 1 ] && [ "$(cat err.txt)" = "$expected" ] || fail "$f: exit status $status: $(cat err.txt)"
    continue
  fi
  [ $status -eq 0 ] || fail "$f: exit status $status: $(cat err.txt)"
  grep -q '^{"beats": \[.*\], "chords": \[{"start": 0.000000, "label": ".*", "likelihood": .*}\]}$' out.json \
    || fail "$f: output not in the tool's format: $(head -c 200 out.json)"
done

# A file that gives nothing: the program's reason on stderr, exit status 1;
# a path that cannot be opened at all is named as such.
printf 'not audio at all\n' > notes.wav
: > empty.mp3
head -c 44 tone.wav > "header only.wav"
mkdir -p folder.wav
for case in "notes.wav|Could not read notes.wav as audio." "empty.mp3|Could not read empty.mp3 as audio." \
            "header only.wav|header only.wav holds no audio." "missing.flac|Could not find missing.flac." \
            "folder.wav|Could not open folder.wav for reading: it is a folder." \
            "no/such/folder/x.wav|Could not find no/such/folder/x.wav."; do
  f=${case%%|*} reason=${case#*|}
  "$tool" "$f" out.json > /dev/null 2> err.txt
  status=$?
  [ $status -eq 1 ] || fail "$f: exit status $status"
  [ "$(cat err.txt)" = "analyse: $reason" ] || fail "$f: stderr says: $(cat err.txt)"
done
# --beats with a missing file: named as not found.
"$tool" --beats nobeats.txt tone.wav out.json > /dev/null 2> err.txt
[ $? -eq 1 ] && [ "$(cat err.txt)" = "analyse: Could not find nobeats.txt." ] \
  || fail "a missing beats file: stderr says: $(cat err.txt)"

# Sample rates the engines refuse. From 11025 Hz to below 16000 Hz the program
# shows beats without chords: so does the tool, with a warning. Clicks at
# 120 BPM give the tracker beats to find.
sox -n -r 12000 -c 1 -b 16 click12k.wav synth 0.02 sine 1000 pad 0 0.48 repeat 15 || fail "no test file"
sox -n -r 8000 -c 1 -b 16 click8k.wav synth 0.02 sine 1000 pad 0 0.48 repeat 15 || fail "no test file"
"$tool" click12k.wav out.json 2> err.txt || fail "12000 Hz: exit status $?: $(cat err.txt)"
[ "$(cat err.txt)" = "analyse: warning: click12k.wav has a sample rate of 12000 Hz; the chord engine needs at least 16000 Hz, so the chord list is empty." ] \
  || fail "12000 Hz: stderr says: $(cat err.txt)"
grep -q '^{"beats": \[{"time": .*\], "chords": \[\]}$' out.json || fail "12000 Hz: not beats without chords: $(head -c 200 out.json)"
printf '0.5 1\n1.0 2\n' > grid.txt
while IFS='|' read -r args reason; do
  # shellcheck disable=SC2086
  "$tool" $args out.json > /dev/null 2> err.txt
  status=$?
  [ $status -eq 1 ] || fail "$args: exit status $status"
  [ "$(cat err.txt)" = "analyse: $reason" ] || fail "$args: stderr says: $(cat err.txt)"
done <<'CASES'
click8k.wav|click8k.wav has a sample rate of 8000 Hz; the beat tracker needs at least 11025 Hz and the chord engine needs at least 16000 Hz.
--beats grid.txt click12k.wav|click12k.wav has a sample rate of 12000 Hz; the chord engine needs at least 16000 Hz.
CASES

# An OUTPUT that cannot be written: named with the system's reason, status 1,
# before INPUT is decoded: the 12 kHz input would warn about its rate first.
# A bad INPUT is named before a bad OUTPUT. Permission bits do not stop root,
# so the read-only cases run for other users only.
mkdir -p out-folder
# An OUTPUT that is INPUT (or the beats FILE), by any path or link, is refused
# and the input stays as it was.
ln -sf click12k.wav link-to-input.wav && ln -f click12k.wav hard-link-to-input.wav || fail "no links"
inputs_before=$(cat click12k.wav grid.txt | cksum)
locked=""
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p locked && echo kept > locked.json && chmod a-w locked locked.json || fail "no read-only files"
  locked="click12k.wav locked/out.json|Could not open locked/out.json for writing: Permission denied.
click12k.wav locked.json|Could not open locked.json for writing: Permission denied."
else
  echo "analyse command line: running as root, the read-only OUTPUT cases are skipped"
fi
while IFS='|' read -r args reason; do
  [ -n "$args" ] || continue
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2> err.txt
  status=$?
  [ $status -eq 1 ] || fail "$args: exit status $status"
  [ "$(cat err.txt)" = "analyse: $reason" ] || fail "$args: stderr says: $(cat err.txt)"
done <<CASES
click12k.wav out-folder|Could not open out-folder for writing: it is a folder.
click12k.wav no/such/folder/out.json|Could not open no/such/folder/out.json for writing: No such file or directory.
click12k.wav grid.txt/out.json|Could not open grid.txt/out.json for writing: Not a directory.
missing.flac no/such/folder/out.json|Could not find missing.flac.
click12k.wav click12k.wav|Could not open click12k.wav for writing: it is the same file as click12k.wav.
click12k.wav ./out-folder/../click12k.wav|Could not open ./out-folder/../click12k.wav for writing: it is the same file as click12k.wav.
click12k.wav link-to-input.wav|Could not open link-to-input.wav for writing: it is the same file as click12k.wav.
click12k.wav hard-link-to-input.wav|Could not open hard-link-to-input.wav for writing: it is the same file as click12k.wav.
--beats grid.txt tone.wav grid.txt|Could not open grid.txt for writing: it is the same file as grid.txt.
$locked
CASES
[ -z "$(ls -A out-folder)" ] || fail "a file was made in the OUTPUT folder"
[ "$(cat click12k.wav grid.txt | cksum)" = "$inputs_before" ] || fail "an OUTPUT that is an input was written"
[ -z "$locked" ] || { chmod u+w locked locked.json && [ "$(cat locked.json)" = kept ] && [ -z "$(ls -A locked)" ]; } \
  || fail "a read-only OUTPUT was written"
# A failed analysis leaves an existing OUTPUT as it was and makes no new one.
echo kept > kept.json
"$tool" notes.wav kept.json 2> /dev/null
[ $? -eq 1 ] && [ "$(cat kept.json)" = kept ] || fail "a failed analysis touched its OUTPUT"
"$tool" notes.wav new.json 2> /dev/null
[ $? -eq 1 ] && [ ! -e new.json ] || fail "a failed analysis made its OUTPUT"
# A write that fails at the end (a full disk) is named with its reason.
if [ -c /dev/full ]; then
  "$tool" tone.wav /dev/full > /dev/null 2> err.txt
  status=$?
  [ $status -eq 1 ] && [ "$(cat err.txt)" = "analyse: Could not write /dev/full: No space left on device." ] \
    || fail "a full disk: exit status $status: $(cat err.txt)"
fi
echo "analyse command line: all checks passed"
