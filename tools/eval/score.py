#!/usr/bin/python3
"""Scores predicted beats and chords against the songs' truth.

    /usr/bin/python3 tools/eval/score.py --truth tools/train/data/test \
        --pred tools/train/work/pred --systems engines,aubio,qm,chroma \
        --out tools/train/work/scores.json

Several --truth folders, each with its --pred folder in the same order, are
scored as one set of songs (the means and the octave-error share run over
the songs of all of them).

A system's predictions live in <pred>/<system>/ as, per song,
  <song>.beats          one beat per line: time in seconds [TAB beat in bar]
  <song>.majmin.lab     chord segments "start end label" from the major/minor vocabulary
  <song>.extended.lab   the same from the extended vocabulary
(any of them may be missing: a beat-only peer has no .lab files).

Scores, each the mean over songs weighted by song duration:
  beat_f      mir_eval.beat.f_measure of all beats (70 ms window)
  downbeat_f  the same for beats numbered 1 (downbeats)
  cmlt, amlt  mir_eval's continuity scores: the share of beats in correct
              stretches at the true metrical level (CMLt) or at any of the
              accepted levels (AMLt: double, half, off-beat)
  level       the song's metrical level: the median predicted beat interval
              over the median true one, named "1" within 5 %, else "2", "1/2",
              "3/2", "2/3", "4/3" or "3/4" when near one, else "other"
  octave_error  share of SONGS (not weighted) at level 2, 1/2, 3/2, 2/3, 4/3
              or 3/4; downbeat_f_at_level_1: downbeat F over the songs at
              level 1 only (do downbeats fall on the right beat when the tempo
              is right?)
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


# Metrical levels: predicted over true beat interval.
LEVELS = [("1", 1.0), ("2", 2.0), ("1/2", 0.5), ("3/2", 1.5), ("2/3", 2.0 / 3.0), ("4/3", 4.0 / 3.0), ("3/4", 0.75)]
LEVEL_TOLERANCE = 0.05


def metrical_level(ref, est):
    """The name of the level of `est` against `ref` (see LEVELS), or "other"."""
    if len(ref) < 2 or len(est) < 2:
        return "other"
    ratio = float(np.median(np.diff(est)) / np.median(np.diff(ref)))
    for name, r in LEVELS:
        if abs(ratio / r - 1.0) <= LEVEL_TOLERANCE:
            return name
    return "other"


def beat_scores(truth, beats_path):
    import mir_eval
    ref = np.array([b["time"] for b in truth["beats"]])
    ref_down = np.array([b["time"] for b in truth["beats"] if b["beat_in_bar"] == 1])
    est, numbers = read_beats(beats_path)
    out = {"beat_f": float(mir_eval.beat.f_measure(ref, est))}
    if len(ref) >= 2 and len(est) >= 2:
        _, cmlt, _, amlt = mir_eval.beat.continuity(ref, est)
        out.update(cmlt=float(cmlt), amlt=float(amlt))
    else:
        out.update(cmlt=0.0, amlt=0.0)
    out["level"] = metrical_level(ref, est)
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


def weighted_mean(per_song, key):
    """(mean of `key` over the songs that have it, weighted by duration, song count), or None."""
    vals = [(s[key], s["duration"]) for s in per_song.values() if s.get(key) is not None]
    if not vals:
        return None
    v, w = np.array(vals).T
    return round(float((v * w).sum() / w.sum()), 4), len(vals)


def summarise(per_song, keys=("beat_f", "downbeat_f", "cmlt", "amlt", "wcsr_majmin", "wcsr_ext")):
    out = {}
    for k in keys:
        m = weighted_mean(per_song, k)
        if m:
            out[k], out[k + "_songs"] = m
    levels = [s["level"] for s in per_song.values() if "level" in s]
    if levels:
        out["octave_error"] = round(sum(lv not in ("1", "other") for lv in levels) / len(levels), 4)
        out["levels"] = {name: levels.count(name) for name, _ in LEVELS + [("other", None)] if name in levels}
        m = weighted_mean({k: s for k, s in per_song.items() if s.get("level") == "1"}, "downbeat_f")
        if m:
            out["downbeat_f_at_level_1"] = m[0]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--truth", required=True, nargs="+", help="folder(s) of <song>.json truth files")
    ap.add_argument("--pred", required=True, nargs="+",
                    help="folder(s) with one sub-folder per system, one per --truth folder in the same order; "
                         "several pairs are scored as one set")
    ap.add_argument("--systems", help="comma-separated; default: every sub-folder")
    ap.add_argument("--out", help="write per-song and summary scores here (JSON)")
    args = ap.parse_args()
    if len(args.truth) != len(args.pred):
        ap.error("give one --pred folder per --truth folder")
    systems = args.systems.split(",") if args.systems else sorted(
        d for d in os.listdir(args.pred[0]) if os.path.isdir(os.path.join(args.pred[0], d)))
    report = {}
    for system in systems:
        folders = [os.path.join(p, system) for p in args.pred]
        if not all(os.path.isdir(f) for f in folders):
            print("%s: no predictions" % system, file=sys.stderr)
            continue
        per_song = {}
        for truth_dir, folder in zip(args.truth, folders):
            for song, s in score_system(truth_dir, folder).items():
                per_song[os.path.join(truth_dir, song) if len(args.truth) > 1 else song] = s
        by_meter = {}
        for m in sorted({s["meter"] for s in per_song.values() if s["meter"]}):
            by_meter[m] = summarise({k: s for k, s in per_song.items() if s["meter"] == m})
        report[system] = {"summary": summarise(per_song), "by_meter": by_meter, "songs": per_song}
    header = "%-18s %8s %10s %6s %6s %7s %11s %9s" % ("system", "beat F", "downbeat F", "CMLt", "AMLt", "octave",
                                                       "WCSR majmin", "WCSR ext")
    print(header)
    for system, r in report.items():
        s = r["summary"]
        cell = lambda k: ("%.3f" % s[k]) if s.get(k) is not None else "-"
        print("%-18s %8s %10s %6s %6s %7s %11s %9s" % (system, cell("beat_f"), cell("downbeat_f"), cell("cmlt"),
                                                       cell("amlt"), cell("octave_error"), cell("wcsr_majmin"),
                                                       cell("wcsr_ext")))
    if args.out:
        with open(args.out, "w") as f:
            json.dump(report, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
