#!/usr/bin/python3
"""Computes the network inputs of every song with the engines' own front ends.

    /usr/bin/python3 tools/train/extract_features.py --data tools/train/data/full \
        --out tools/train/work/features \
        --chord-tool "build/tools/chord_features/chord_features {audio} {out}" \
        --beat-tool "build/tools/beatfeatures/beatfeatures {audio} {out}"

The two tools are the project's C++ programs, so training sees exactly what
inference sees.  Each takes an audio file and writes one .npy file:
- chord tool: float32 (frames, 180) or (frames, 180, 1), the chord network's
  input rows as the engine hands them to the network (scaled to the file's
  range on the log10 scale and moved by the tuning shift);
- beat tool: float32 (frames, 320), the beat network's input frames, flushed
  as the engine flushes before its network run.
A tool template without {audio} and {out} gets both appended as arguments.
Outputs already present are kept, so the stage resumes after a stop.
"""

import argparse
import os
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from trainkit import commands, targets, truth  # noqa: E402

SPLITS = ("train", "val", "test")


def check_shape(kind, path, duration):
    x = np.load(path, mmap_mode="r")
    if kind == "chord":
        ok = x.ndim in (2, 3) and x.shape[1] == 180 and (x.ndim == 2 or x.shape[2] == 1)
        expected = duration / targets.CHORD_HOP_S
    else:
        ok = x.ndim == 2 and x.shape[1] == 320
        expected = duration / targets.BEAT_HOP_S
    if not ok:
        return "bad shape %s" % (x.shape,)
    if abs(x.shape[0] - expected) > 0.02 * expected + 3:
        return "frame count %d, expected about %.0f" % (x.shape[0], expected)
    return None


def run_one(job):
    kind, template, audio, out, duration = job
    if os.path.exists(out):
        return None
    tmp = out + ".part.npy"
    res = subprocess.run(commands.fill(template, audio=audio, out=tmp), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if res.returncode != 0 or not os.path.exists(tmp):
        if os.path.exists(tmp):
            os.remove(tmp)
        return "%s %s: tool failed (%d): %s" % (kind, audio, res.returncode, res.stdout[-500:])
    problem = check_shape(kind, tmp, duration)
    if problem:
        os.remove(tmp)
        return "%s %s: %s" % (kind, audio, problem)
    os.replace(tmp, out)
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=os.path.join(here, "data", "full"))
    ap.add_argument("--out", default=os.path.join(here, "work", "features"))
    ap.add_argument("--chord-tool", help="command template of the chord front-end tool")
    ap.add_argument("--beat-tool", help="command template of the beat feature tool")
    ap.add_argument("--splits", default=",".join(SPLITS))
    ap.add_argument("--jobs", type=int, default=2)
    args = ap.parse_args()
    if not args.chord_tool and not args.beat_tool:
        ap.error("give --chord-tool and/or --beat-tool")

    jobs = []
    for split in args.splits.split(","):
        folder = os.path.join(args.data, split)
        if not os.path.isdir(folder):
            continue
        os.makedirs(os.path.join(args.out, split), exist_ok=True)
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            song = name[:-5]
            rec = truth.read_truth(os.path.join(folder, name))
            audio = os.path.join(folder, song + ".wav")
            for kind, template in (("chord", args.chord_tool), ("beat", args.beat_tool)):
                if template:
                    out = os.path.join(args.out, split, "%s.%s.npy" % (song, kind))
                    jobs.append((kind, template, audio, out, rec["duration"]))
    with ThreadPoolExecutor(max(1, args.jobs)) as pool:
        errors = [e for e in pool.map(run_one, jobs) if e]
    for e in errors:
        print(e, file=sys.stderr)
    print("%d jobs, %d failed" % (len(jobs), len(errors)))
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
