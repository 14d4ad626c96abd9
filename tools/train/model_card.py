#!/usr/bin/python3
"""Writes the short model card that goes beside an exported model.

    /usr/bin/python3 tools/train/model_card.py --run tools/train/work/runs/chord \
        --dataset tools/train/data/full --scores tools/train/work/scores.json \
        --out resources/chord_model.md

Gathers what the card must say from the run folder (args.json, log.jsonl,
last.pt and best.pt), the dataset's summary.json and the evaluation's
scores (every system in it, the engines and their peers).
"""

import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

SCORE_NAMES = [("beat_f", "beat F"), ("downbeat_f", "downbeat F"),
               ("wcsr_majmin", "WCSR major/minor"), ("wcsr_ext", "WCSR extended")]


def read_json(path, default=None):
    if not path or not os.path.exists(path):
        return default
    with open(path) as f:
        return json.load(f)


def card(run, dataset, scores):
    import torch
    args = read_json(os.path.join(run, "args.json"), {})
    log = []
    if os.path.exists(os.path.join(run, "log.jsonl")):
        with open(os.path.join(run, "log.jsonl")) as f:
            log = [json.loads(line) for line in f if line.strip()]
    last = torch.load(os.path.join(run, "last.pt")) if os.path.exists(os.path.join(run, "last.pt")) else {}
    best = torch.load(os.path.join(run, "best.pt")) if os.path.exists(os.path.join(run, "best.pt")) else {}
    summary = read_json(os.path.join(dataset, "summary.json"), {})
    config = read_json(os.path.join(dataset, "config.json"), {})
    net = args.get("net", "?")

    lines = ["# %s network" % net.capitalize(), ""]
    lines += ["## Data", ""]
    lines.append("Synthetic songs with exact labels (tools/train/make_dataset.py, settings %s)." % json.dumps(config))
    for split in ("train", "val", "test"):
        if split in summary:
            s = summary[split]
            lines.append("- %s: %d songs, %.1f minutes, %d beats; meters %s; soundfonts %s" % (
                split, s["songs"], s["minutes"], s["beats"], s["meters"], s["soundfonts"]))
    lines += ["", "## Training", ""]
    keys = ["seed", "steps", "batch", "crop", "lr", "dropout", "threads", "factory"]
    keys += ["transpose"] if net == "chord" else ["beat_widen"]
    lines.append("Adam, cosine learning-rate decay with 500 warm-up steps, gradient norm clipped at 1; "
                 + ", ".join("%s %s" % (k, args[k]) for k in keys if k in args) + ".")
    if last:
        lines.append("Steps done: %d; training time %.1f h." % (last.get("step", 0), last.get("elapsed", 0.0) / 3600))
    if best:
        lines.append("Exported state: step %d; validation %s." % (
            best.get("step", 0), ", ".join("%s %.4f" % (k, v) for k, v in best.get("val", {}).items()
                                           if isinstance(v, float) and k not in ("train_loss", "elapsed_s"))))
    if log:
        lines.append("Validation history: %d evaluations (log.jsonl)." % len(log))
    if scores:
        lines += ["", "## Held-out test set", "", "| system | " + " | ".join(n for _, n in SCORE_NAMES) + " |",
                  "|---" * (len(SCORE_NAMES) + 1) + "|"]
        for system, report in scores.items():
            s = report["summary"]
            lines.append("| %s | %s |" % (system, " | ".join(("%.3f" % s[k]) if k in s else "-" for k, _ in SCORE_NAMES)))
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--run", required=True)
    ap.add_argument("--dataset", required=True)
    ap.add_argument("--scores")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    text = card(args.run, args.dataset, read_json(args.scores))
    with open(args.out, "w") as f:
        f.write(text)
    print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
