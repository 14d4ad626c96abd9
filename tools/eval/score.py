#!/usr/bin/python3
"""Scores predicted beats and chords against the songs' truth.

    /usr/bin/python3 tools/eval/score.py --truth tools/train/data/test \
        --pred tools/train/work/pred --systems engines,aubio,qm,chroma \
        --out tools/train/work/scores.json

A system's predictions live in <pred>/<system>/ as, per song,
  <song>.beats          one beat per line: time in seconds [TAB beat in bar]
  <song>.majmin.lab     chord segments "start end label" from the major/minor vocabulary
  <song>.extended.lab   the same from the extended vocabulary
(any of them may be missing: a beat-only peer has no .lab files).

Scores, each the mean over songs weighted by song duration:
  beat_f      mir_eval.beat.f_measure of all beats (70 ms window)
  downbeat_f  the same for beats numbered 1 (downbeats)
  wcsr_majmin weighted chord symbol recall, mir_eval's majmin comparison
  wcsr_ext    the same with the tetrads comparison (root and all chord tones,
              inversions ignored), which tells all 13 chord types apart
Every song's first seconds count too (no trimming), as a listener hears them.
"""

import argparse
import json
import os
import sys

import numpy as np


def read_beats(path):
    times, numbers = [], []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            times.append(float(parts[0]))
            numbers.append(int(float(parts[1])) if len(parts) > 1 else 0)
    return np.array(times), np.array(numbers)


def beat_scores(truth, beats_path):
    import mir_eval
    ref = np.array([b["time"] for b in truth["beats"]])
    ref_down = np.array([b["time"] for b in truth["beats"] if b["beat_in_bar"] == 1])
    est, numbers = read_beats(beats_path)
    out = {"beat_f": float(mir_eval.beat.f_measure(ref, est))}
    if numbers.size and numbers.max() > 0:
        out["downbeat_f"] = float(mir_eval.beat.f_measure(ref_down, est[numbers == 1]))
    return out


def chord_score(truth, lab_path, comparison):
    """Weighted chord symbol recall of one song under a mir_eval comparison."""
    import mir_eval
    ref_int = np.array([[c["start"], c["end"]] for c in truth["chords"]])
    ref_lab = [c["label"] for c in truth["chords"]]
    est_int, est_lab = mir_eval.io.load_labeled_intervals(lab_path)
    est_int, est_lab = mir_eval.util.adjust_intervals(est_int, est_lab, ref_int.min(), ref_int.max(),
                                                      mir_eval.chord.NO_CHORD, mir_eval.chord.NO_CHORD)
    intervals, ref_l, est_l = mir_eval.util.merge_labeled_intervals(ref_int, ref_lab, est_int, est_lab)
    durations = mir_eval.util.intervals_to_durations(intervals)
    comparisons = getattr(mir_eval.chord, comparison)(ref_l, est_l)
    return float(mir_eval.chord.weighted_accuracy(comparisons, durations))


def score_system(truth_dir, system_dir):
    per_song = {}
    for name in sorted(os.listdir(truth_dir)):
        if not name.endswith(".json"):
            continue
        song = name[:-5]
        with open(os.path.join(truth_dir, name)) as f:
            truth = json.load(f)
        s = {"duration": truth["duration"], "meter": truth.get("meter"), "source": truth.get("source")}
        stem = os.path.join(system_dir, song)
        if os.path.exists(stem + ".beats"):
            s.update(beat_scores(truth, stem + ".beats"))
        if os.path.exists(stem + ".majmin.lab"):
            s["wcsr_majmin"] = chord_score(truth, stem + ".majmin.lab", "majmin")
        if os.path.exists(stem + ".extended.lab"):
            s["wcsr_ext"] = chord_score(truth, stem + ".extended.lab", "tetrads")
        per_song[song] = s
    return per_song


def summarise(per_song, keys=("beat_f", "downbeat_f", "wcsr_majmin", "wcsr_ext")):
    out = {}
    for k in keys:
        vals = [(s[k], s["duration"]) for s in per_song.values() if k in s]
        if vals:
            v, w = np.array(vals).T
            out[k] = round(float((v * w).sum() / w.sum()), 4)
            out[k + "_songs"] = len(vals)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--truth", required=True, help="folder of <song>.json truth files")
    ap.add_argument("--pred", required=True, help="folder with one sub-folder per system")
    ap.add_argument("--systems", help="comma-separated; default: every sub-folder")
    ap.add_argument("--out", help="write per-song and summary scores here (JSON)")
    args = ap.parse_args()
    systems = args.systems.split(",") if args.systems else sorted(
        d for d in os.listdir(args.pred) if os.path.isdir(os.path.join(args.pred, d)))
    report = {}
    for system in systems:
        folder = os.path.join(args.pred, system)
        if not os.path.isdir(folder):
            print("%s: no predictions" % system, file=sys.stderr)
            continue
        per_song = score_system(args.truth, folder)
        by_meter = {}
        for m in sorted({s["meter"] for s in per_song.values() if s["meter"]}):
            by_meter[m] = summarise({k: s for k, s in per_song.items() if s["meter"] == m})
        report[system] = {"summary": summarise(per_song), "by_meter": by_meter, "songs": per_song}
    header = "%-18s %8s %10s %11s %9s" % ("system", "beat F", "downbeat F", "WCSR majmin", "WCSR ext")
    print(header)
    for system, r in report.items():
        s = r["summary"]
        cell = lambda k: ("%.3f" % s[k]) if k in s else "-"
        print("%-18s %8s %10s %11s %9s" % (system, cell("beat_f"), cell("downbeat_f"), cell("wcsr_majmin"), cell("wcsr_ext")))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
