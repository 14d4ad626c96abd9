#!/usr/bin/python3
"""Accuracy guard: runs the engines over short committed songs and fails when
their scores drop below the given minimums (or rise above the maximums).

    /usr/bin/python3 tools/eval/regression.py --fixtures tests/accuracy/fixtures \
        --tool "build/tools/analyse/analyse --vocabulary {vocab} {audio} {out}" \
        --min beat_f=0.9 --min wcsr_majmin=0.8 --max octave_error=0

A fixture is <song>.flac (decoded with sox) or <song>.wav beside its truth
<song>.json (chords and beats, as the training data writes them). Scores are
score.py's (duration-weighted means over the fixtures); nothing here needs the
synthesiser or PyTorch.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import predict  # noqa: E402
import score  # noqa: E402


def parse_limits(items):
    limits = {}
    for item in items:
        key, sep, value = item.partition("=")
        if not sep:
            raise SystemExit("--min and --max take score=value, not %r" % item)
        limits[key] = float(value)
    return limits


def prepare(fixtures, work):
    """Copies truth and audio (FLAC decoded to WAV) into `work`; returns the song names."""
    songs = []
    for name in sorted(os.listdir(fixtures)):
        stem, ext = os.path.splitext(name)
        if ext not in (".flac", ".wav") or not os.path.exists(os.path.join(fixtures, stem + ".json")):
            continue
        target = os.path.join(work, stem + ".wav")
        if ext == ".flac":
            subprocess.run(["sox", os.path.join(fixtures, name), target], check=True)
        else:
            shutil.copyfile(os.path.join(fixtures, name), target)
        shutil.copyfile(os.path.join(fixtures, stem + ".json"), os.path.join(work, stem + ".json"))
        songs.append(stem)
    return songs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--tool", required=True, help="the engines' command, as for predict.py engines")
    ap.add_argument("--min", action="append", default=[], metavar="SCORE=VALUE")
    ap.add_argument("--max", action="append", default=[], metavar="SCORE=VALUE",
                    help="fail above this, e.g. octave_error=0: every song at its own metrical level")
    args = ap.parse_args()
    limits = parse_limits(args.min)
    maximums = parse_limits(args.max)
    with tempfile.TemporaryDirectory() as work:
        songs = prepare(args.fixtures, work)
        if not songs:
            print("no fixtures in %s" % args.fixtures)
            return 1
        pred = os.path.join(work, "pred")
        os.makedirs(pred)
        for song in songs:
            predict.run_engines(os.path.join(work, song + ".wav"), os.path.join(pred, song), args.tool)
        per_song = score.score_system(work, pred)
    summary = score.summarise(per_song)
    for song, s in per_song.items():
        print("%-20s %s level %s" % (song, " ".join("%s %.3f" % (k, s[k]) for k in sorted(limits) if k in s),
                                     s.get("level", "-")))
    failed = False
    checks = [(k, v, True) for k, v in sorted(limits.items())] + [(k, v, False) for k, v in sorted(maximums.items())]
    for key, bound, is_min in checks:
        got = summary.get(key)
        ok = got is not None and (got >= bound if is_min else got <= bound)
        failed |= not ok
        print("%-12s %s (%s %.3f) %s" % (key, "-" if got is None else "%.3f" % got, "minimum" if is_min else "maximum",
                                         bound, "ok" if ok else ("BELOW" if is_min else "ABOVE")))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
