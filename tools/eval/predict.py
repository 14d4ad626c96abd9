#!/usr/bin/python3
"""Runs the engines and their peers over a song folder, writing predictions.

    # the engines, through the project's analysis tool (see below)
    /usr/bin/python3 tools/eval/predict.py engines --songs tools/train/data/full/test \
        --pred tools/train/work/pred \
        --tool "build/tools/analyse/analyse --vocabulary {vocab} {audio} {out}"
    # the chord engine alone on the true beats ({beats}: <song>.beats beside the audio)
    /usr/bin/python3 tools/eval/predict.py engines --name chords_truebeats ... \
        --tool "build/tools/analyse/analyse --vocabulary {vocab} --beats {beats} {audio} {out}"
    # the peers
    /usr/bin/python3 tools/eval/predict.py aubio  --songs ... --pred ...
    /usr/bin/python3 tools/eval/predict.py qm     --songs ... --pred ... --tool build/tools/eval/qm_beatbar
    /usr/bin/python3 tools/eval/predict.py chroma --songs ... --pred ...
    # the best the program's tracker call can give (from the truth)
    /usr/bin/python3 tools/eval/predict.py ceiling --songs ... --pred ...

Writes <pred>/<system>/<song>.beats, .majmin.lab and .extended.lab as far as
the system gives them (see score.py).  Existing predictions are kept.

The engines' tool runs both engines the way the program does (beats from the
beat tracker, then the chord decoding on them with beat subdivision) and
writes a JSON file {"beats": [{"time": s, "beat_in_bar": n}, ...],
"chords": [{"start": s, "label": "C:maj"}, ...]} for the vocabulary {vocab}
("extended" or "majmin"); each chord lasts until the next one starts.
An empty beat list writes no .beats file (only the chords are scored).
The QM driver prints one beat per line: time in seconds, beat in bar; it is
given each song's true number of beats per bar (from <song>.json).
The ceiling is no system: it writes the true beats as closely as the program's
tracker call (60-240 BPM, bars of 3 or 4 beats) can follow them, which bounds
what any beat network behind that call can score.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chroma_baseline  # noqa: E402  (puts tools/train on the path)
from trainkit import commands, vocab  # noqa: E402


def songs_of(folder):
    return sorted(n[:-4] for n in os.listdir(folder) if n.endswith(".wav"))


VOCABULARIES = ("extended", "majmin")


def run_engines(audio, stem, tool, vocabularies=VOCABULARIES):
    for vocab_name in vocabularies:
        lab = "%s.%s.lab" % (stem, vocab_name)
        if os.path.exists(lab):
            continue
        out = stem + "." + vocab_name + ".json"
        subprocess.run(commands.fill(tool, audio=audio, out=out, vocab=vocab_name, beats=audio[:-4] + ".beats"),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with open(out) as f:
            result = json.load(f)
        if result["beats"] and not os.path.exists(stem + ".beats"):
            with open(stem + ".beats", "w") as f:
                for b in result["beats"]:
                    f.write("%.6f\t%d\n" % (b["time"], b["beat_in_bar"]))
        end = chroma_baseline.load_duration(audio)
        chords = result["chords"]
        with open(lab, "w") as f:
            for i, c in enumerate(chords):
                stop = chords[i + 1]["start"] if i + 1 < len(chords) else end
                if stop > c["start"]:
                    f.write("%.6f\t%.6f\t%s\n" % (c["start"], stop, c["label"]))


def run_aubio(audio, stem, _tool):
    if os.path.exists(stem + ".beats"):
        return
    res = subprocess.run(["aubio", "beat", audio], check=True, stdout=subprocess.PIPE, text=True)
    with open(stem + ".beats", "w") as f:
        for line in res.stdout.split("\n"):
            if line.strip():
                f.write("%.6f\n" % float(line.split()[0]))


def true_beats_per_bar(audio):
    """The most common bar length of a song's truth (the bar tracker needs one)."""
    with open(audio[:-4] + ".json") as f:
        counts = [b["beats_per_bar"] for b in json.load(f)["beats"]]
    return max(set(counts), key=counts.count) if counts else 4


def run_qm(audio, stem, tool):
    if os.path.exists(stem + ".beats"):
        return
    res = subprocess.run(shlex.split(tool) + ["--bpb", str(true_beats_per_bar(audio)), audio],
                         check=True, stdout=subprocess.PIPE, text=True)
    with open(stem + ".beats", "w") as f:
        f.write(res.stdout)


def run_chroma(audio, stem, _tool):
    for name, types in (("majmin", ["maj", "min"]), ("extended", None)):
        lab = "%s.%s.lab" % (stem, name)
        if not os.path.exists(lab):
            chroma_baseline.write_lab(lab, chroma_baseline.recognise(audio, types or vocab.TYPE_NAMES))


# The program's call of the beat tracker: its tempo range and default meters.
TRACKER_BPM = (60.0, 240.0)
TRACKER_METERS = (3, 4)


def reachable_grid(times, numbers):
    """The beats and beat numbers closest to the truth (`times`, `numbers`)
    that the tracker can give. Its tempo cannot leave the range and cannot
    jump by an octave within a song, so the best of: the true beat level,
    whose beats where the song leaves the range are lost (moved half a beat);
    the whole song at twice its tempo if it is ever too slow, or at half if
    ever too fast. Bars have 3 or 4 beats; at another bar length or beat
    level the meter and phase that match most true downbeats are taken."""
    import mir_eval
    times, numbers = np.asarray(times, dtype=float), np.asarray(numbers)
    steps = np.diff(times)
    slowest, fastest = 60.0 / TRACKER_BPM[0] + 1e-6, 60.0 / TRACKER_BPM[1] - 1e-6
    before = np.r_[0.0, steps]  # the interval that ends at each beat
    outside = (before > slowest) | ((before < fastest) & (before > 0.0))
    candidates = [(np.where(outside, times - before / 2, times), True)]
    if steps.size and steps.max() > slowest:
        candidates.append((np.sort(np.concatenate([times, times[:-1] + steps / 2])), False))
    if steps.size and steps.min() < fastest:
        candidates.append((times[::2], False))
    downbeats = times[numbers == 1]
    best = None
    for beats, true_level in candidates:
        if true_level and numbers.size and numbers.max() in TRACKER_METERS:
            est = numbers
        else:
            meter, phase = max(((m, p) for m in TRACKER_METERS for p in range(m)),
                               key=lambda mp: mir_eval.beat.f_measure(downbeats, beats[mp[1]::mp[0]]))
            est = (np.arange(len(beats)) - phase) % meter + 1
        score = mir_eval.beat.f_measure(times, beats) + mir_eval.beat.f_measure(downbeats, beats[est == 1])
        if best is None or score > best[0]:
            best = (score, beats, est)
    return best[1], best[2]


def run_ceiling(audio, stem, _tool):
    with open(audio[:-4] + ".json") as f:
        truth = json.load(f)["beats"]
    beats, numbers = reachable_grid([b["time"] for b in truth], [b["beat_in_bar"] for b in truth])
    with open(stem + ".beats", "w") as f:
        for t, n in zip(beats, numbers):
            f.write("%.6f\t%d\n" % (t, n))


RUNNERS = {"ceiling": run_ceiling, "engines": run_engines, "aubio": run_aubio, "qm": run_qm, "chroma": run_chroma}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("system", choices=sorted(RUNNERS))
    ap.add_argument("--songs", required=True, help="folder of <song>.wav")
    ap.add_argument("--pred", required=True)
    ap.add_argument("--tool", help="command template of the system's program (engines, qm)")
    ap.add_argument("--name", help="output folder under --pred (default: the system)")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--vocabularies", default=",".join(VOCABULARIES),
                    help="engines: the chord vocabularies to run (one run each; every run gives the beats)")
    args = ap.parse_args()
    if args.system in ("engines", "qm") and not args.tool:
        ap.error("%s needs --tool" % args.system)
    out_dir = os.path.join(args.pred, args.name or args.system)
    os.makedirs(out_dir, exist_ok=True)

    def one(song):
        try:
            extra = (args.vocabularies.split(","),) if args.system == "engines" else ()
            RUNNERS[args.system](os.path.join(args.songs, song + ".wav"), os.path.join(out_dir, song), args.tool, *extra)
            return None
        except (subprocess.CalledProcessError, OSError, ValueError, KeyError) as e:
            return "%s: %s" % (song, e)

    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        errors = [e for e in pool.map(one, songs_of(args.songs)) if e]
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
