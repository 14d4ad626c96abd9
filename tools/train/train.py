#!/usr/bin/python3
"""Trains the chord or the beat network on extracted features.

    /usr/bin/python3 tools/train/train.py --net chord --run tools/train/work/runs/chord
    /usr/bin/python3 tools/train/train.py --net beat  --run tools/train/work/runs/beat

Reproducible: every batch is drawn from a generator seeded by (--seed, step)
and the model starts from --seed, so one command gives one result (on one
machine and thread count).  Resumable: the run folder keeps last.pt (model,
optimiser, step, random state), written every --ckpt-every steps, when
--max-minutes runs out and on SIGTERM/SIGINT; running the same command again
continues from it.  best.pt keeps the best validation state and
best_model.json its export (the stored-model text, through the factory
module's `export`).
"""

import argparse
import importlib
import json
import math
import os
import signal
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))  # tools/, for other factories

import torch  # noqa: E402

from trainkit import models, scoring, targets, truth, vocab  # noqa: E402

DEFAULTS = {
    # net: (crop frames, batch, steps, lr)
    # The beat network's recurrences cost per time step, not per sequence: 64
    # crops of 800 frames take barely longer than 8 and give 4x the data.
    "chord": {"crop": 300, "batch": 8, "steps": 3700, "lr": 1e-3},
    "beat": {"crop": 800, "batch": 64, "steps": 2000, "lr": 2e-3},
}


class Song:
    def __init__(self, net, split, song_id, data_dir, feat_dir, beat_widen):
        self.id = song_id
        self.record = truth.read_truth(os.path.join(data_dir, split, song_id + ".json"))
        x = np.load(os.path.join(feat_dir, split, "%s.%s.npy" % (song_id, net)), mmap_mode="r")
        self.x = x.reshape(x.shape[0], x.shape[1])
        n = self.x.shape[0]
        if net == "chord":
            self.y = targets.chord_targets(self.record, n)
            self.mask = targets.sounding_frames(self.x)
            self.labels = targets.chord_labels_at(self.record, targets.chord_frame_times(n))
        else:
            self.y = targets.beat_targets(self.record, n, widen=beat_widen)
            self.mask = np.ones(n, dtype=bool)

    def __len__(self):
        return self.x.shape[0]


def load_songs(net, split, data_dir, feat_dir, beat_widen):
    folder = os.path.join(feat_dir, split)
    if not os.path.isdir(folder):
        return []
    suffix = ".%s.npy" % net
    ids = sorted(n[: -len(suffix)] for n in os.listdir(folder) if n.endswith(suffix))
    return [Song(net, split, i, data_dir, feat_dir, beat_widen) for i in ids]


def make_batch(songs, net, step, args):
    """Batch of `step`: a pure function of (seed, step)."""
    rng = np.random.default_rng([args.seed, step])
    lengths = np.array([len(s) for s in songs], dtype=np.float64)
    chosen = rng.choice(len(songs), size=args.batch, p=lengths / lengths.sum())
    width = songs[0].x.shape[1]
    fill = targets.SILENT_VALUE if net == "chord" else 0.0
    xb = np.full((args.batch, args.crop, width), fill, dtype=np.float32)
    yb = np.zeros((args.batch, args.crop, songs[0].y.shape[1]), dtype=np.float32)
    mb = np.zeros((args.batch, args.crop), dtype=np.float32)
    for k, i in enumerate(chosen):
        s = songs[i]
        if net == "beat" and args.stretch:
            rate = float(np.exp(rng.uniform(-1.0, 1.0) * math.log1p(args.stretch)))
            start = float(rng.uniform(0.0, max(0.0, len(s) - 1 - args.crop * rate)))
            x, y = targets.stretched_beat_crop(s.x, s.record, start, rate, args.crop, args.beat_widen)
            w = targets.offbeat_weights(targets.moved_beats(s.record, start, rate), len(x), args.offbeat_weight,
                                        beat_weight=args.beat_weight)
            xb[k, :len(x)], yb[k, :len(x)], mb[k, :len(x)] = x, y, w
            continue
        start = int(rng.integers(0, max(1, len(s) - args.crop + 1)))
        n = min(args.crop, len(s) - start)
        x, y = np.array(s.x[start:start + n], dtype=np.float32), s.y[start:start + n]
        if net == "chord" and args.transpose:
            k_semi = int(rng.integers(-args.transpose, args.transpose + 1))
            x = targets.transpose_chord_input(x, k_semi)
            y = vocab.rotate_target(y, k_semi)
        m = s.mask[start:start + n]
        if net == "beat" and (args.offbeat_weight != 1.0 or args.beat_weight != 1.0):
            m = m * targets.offbeat_weights(s.record, len(s), args.offbeat_weight,
                                              beat_weight=args.beat_weight)[start:start + n]
        xb[k, :n], yb[k, :n], mb[k, :n] = x, y, m
    return torch.from_numpy(xb), torch.from_numpy(yb), torch.from_numpy(mb)


def probabilities(net, logits):
    return torch.sigmoid(logits) if net == "chord" else torch.softmax(logits, dim=-1)


def loss_of(net, logits, y, mask):
    if net == "chord":
        per = torch.nn.functional.binary_cross_entropy_with_logits(logits, y, reduction="none").mean(-1)
    else:
        per = -(y * torch.log_softmax(logits, dim=-1)).sum(-1)
    return (per * mask).sum() / mask.sum().clamp(min=1.0)


def learning_rate(step, args):
    warm = min(1.0, (step + 1) / float(max(1, args.warmup)))
    return args.lr * warm * 0.5 * (1 + math.cos(math.pi * min(step, args.steps) / args.steps)) + args.lr * 0.01


@torch.no_grad()
def validate(model, songs, net):
    model.eval()
    total, frames, scores = 0.0, 0, {}
    for s in songs:
        x = torch.from_numpy(np.array(s.x, dtype=np.float32))[None]
        logits = model.logits(x)
        y, m = torch.from_numpy(s.y)[None], torch.from_numpy(s.mask.astype(np.float32))[None]
        total += float(loss_of(net, logits, y, m)) * float(m.sum())
        frames += float(m.sum())
        out = probabilities(net, logits)[0].numpy()
        if net == "chord":
            out = out.copy()
            out[~s.mask] = 0.0  # the engine zeroes silent frames after the network
            sc = scoring.chord_frame_scores(out, s.labels, s.mask)
        else:
            sc = scoring.beat_scores(out, s.record)
        for k, v in sc.items():
            scores[k] = scores.get(k, 0.0) + v * len(s)
    n = sum(len(s) for s in songs)
    result = {k: v / n for k, v in scores.items()}
    result["loss"] = total / max(frames, 1.0)
    model.train()
    return result


def start_from_priors(model, songs):
    """Sets the beat network's output bias to the log class frequencies.

    Beats fill a few percent of the frames: from a zero bias the network
    first spends hundreds of steps learning that "no beat" dominates before
    the recurrences get any useful gradient. (Overwritten when resuming.)
    """
    mean = sum(s.y.sum(0) for s in songs) / sum(len(s) for s in songs)
    with torch.no_grad():
        model.dense.bias.copy_(torch.from_numpy(np.log(np.maximum(mean, 1e-6)).astype(np.float32)))


def main_metric(net, val):
    return val["extended"] + val["majmin"] if net == "chord" else val["beat_f"] + val["downbeat_f"]


def save(path, state):
    tmp = path + ".tmp"
    torch.save(state, tmp)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--net", choices=["chord", "beat"], required=True)
    ap.add_argument("--data", nargs="+", default=[os.path.join(HERE, "data", "full")],
                    help="song folders (make_dataset.py --out); several are trained on together")
    ap.add_argument("--features", nargs="+", default=[os.path.join(HERE, "work", "features")],
                    help="their feature folders (extract_features.py --out), one per --data, in the same order")
    ap.add_argument("--run", required=True, help="run folder: checkpoints, log, exports")
    ap.add_argument("--factory", default="trainkit.models:build",
                    help="module:function building a network by name ('chord'/'beat')")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--steps", type=int)
    ap.add_argument("--batch", type=int)
    ap.add_argument("--crop", type=int, help="frames per training sequence")
    ap.add_argument("--lr", type=float)
    ap.add_argument("--warmup", type=int, default=500, help="steps of linear learning-rate warm-up")
    ap.add_argument("--dropout", type=float, default=None)
    ap.add_argument("--transpose", type=int, default=6, help="chord: random transposition up to +-N semitones")
    ap.add_argument("--beat-widen", type=int, default=1)
    ap.add_argument("--stretch", type=float, default=0.0,
                    help="beat: random tempo change of the crops by up to this fraction (0.2: x0.83-x1.2)")
    ap.add_argument("--offbeat-weight", type=float, default=1.0,
                    help="beat: loss weight of the frames halfway between two beats (the double-tempo positions)")
    ap.add_argument("--beat-weight", type=float, default=1.0,
                    help="beat: loss weight of the frames at the labelled beats (the half-tempo positions)")
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--val-every", type=int, default=500)
    ap.add_argument("--ckpt-every", type=int, default=200)
    ap.add_argument("--keep-validated", action="store_true",
                    help="also export every validated state (validated/step_N.json), to compare them later")
    ap.add_argument("--init", help="start a new run from this checkpoint's weights, or from a stored beat network"
                    " (.json), for fine-tuning")
    ap.add_argument("--max-minutes", type=float, default=0, help="stop (with a checkpoint) after this long")
    ap.add_argument("--stop-at", type=int, default=0, help="stop (with a checkpoint) at this step; resume later")
    args = ap.parse_args()
    for k, v in DEFAULTS[args.net].items():
        if getattr(args, k) is None:
            setattr(args, k, v)

    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    os.makedirs(args.run, exist_ok=True)

    if len(args.data) != len(args.features):
        sys.exit("--data and --features name %d and %d folders: give one feature folder per song folder"
                 % (len(args.data), len(args.features)))
    train_songs, val_songs = [], []
    for data_dir, feat_dir in zip(args.data, args.features):
        train_songs += load_songs(args.net, "train", data_dir, feat_dir, args.beat_widen)
        val_songs += load_songs(args.net, "val", data_dir, feat_dir, args.beat_widen)
    if not train_songs:
        sys.exit("no %s features under %s" % (args.net, ", ".join(f + "/train" for f in args.features)))
    print("%d training songs, %d validation songs" % (len(train_songs), len(val_songs)), flush=True)

    module_name, func = args.factory.split(":")
    factory_module = importlib.import_module(module_name)
    if args.dropout is None:  # the stored chord network's rate; the beat network has none
        args.dropout = 0.5 if args.net == "chord" else 0.0
    model = getattr(factory_module, func)(args.net, dropout=args.dropout)
    export = getattr(factory_module, "export", None)
    if args.net == "beat":
        start_from_priors(model, train_songs)
    optim = torch.optim.Adam(model.parameters(), lr=args.lr)
    step, best, elapsed_before = 0, -1.0, 0.0

    last_path, best_path = os.path.join(args.run, "last.pt"), os.path.join(args.run, "best.pt")
    if os.path.exists(last_path):
        ck = torch.load(last_path)
        model.load_state_dict(ck["model"])
        optim.load_state_dict(ck["optim"])
        torch.set_rng_state(ck["torch_rng"])
        step, best, elapsed_before = ck["step"], ck["best"], ck.get("elapsed", 0.0)
        print("resumed at step %d (best %.4f)" % (step, best), flush=True)
    elif args.init and args.init.endswith(".json"):  # a stored beat network, e.g. the shipped one
        model.load_state_dict(models.read_beat_model(args.init).state_dict())
        print("starting from the stored network %s" % args.init, flush=True)
    elif args.init:
        model.load_state_dict(torch.load(args.init)["model"])
        print("starting from the weights of %s" % args.init, flush=True)
    with open(os.path.join(args.run, "args.json"), "w") as f:
        json.dump(vars(args), f, indent=1)

    stop = {"now": False}
    signal.signal(signal.SIGTERM, lambda *_: stop.update(now=True))
    signal.signal(signal.SIGINT, lambda *_: stop.update(now=True))
    started = time.time()
    log = open(os.path.join(args.run, "log.jsonl"), "a")

    def checkpoint():
        save(last_path, {"model": model.state_dict(), "optim": optim.state_dict(), "step": step,
                         "best": best, "torch_rng": torch.get_rng_state(), "args": vars(args),
                         "elapsed": elapsed_before + time.time() - started})

    model.train()
    running = 0.0
    while step < args.steps and not stop["now"]:
        for g in optim.param_groups:
            g["lr"] = learning_rate(step, args)
        x, y, m = make_batch(train_songs, args.net, step, args)
        loss = loss_of(args.net, model.logits(x), y, m)
        optim.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        optim.step()
        step += 1
        running = 0.98 * running + 0.02 * float(loss) if step > 1 else float(loss)
        if step % 50 == 0:
            print("step %d loss %.4f lr %.2e %.0fs" % (step, running, learning_rate(step, args), time.time() - started), flush=True)
        if val_songs and (step % args.val_every == 0 or step == args.steps):
            val = validate(model, val_songs, args.net)
            val["step"], val["train_loss"] = step, running
            val["elapsed_s"] = round(elapsed_before + time.time() - started, 1)
            log.write(json.dumps(val) + "\n")
            log.flush()
            print("validation", json.dumps(val), flush=True)
            if main_metric(args.net, val) > best:
                best = main_metric(args.net, val)
                save(best_path, {"model": model.state_dict(), "step": step, "val": val, "args": vars(args)})
                if export:
                    export(model, os.path.join(args.run, "best_model.json"))
            if export and args.keep_validated:
                os.makedirs(os.path.join(args.run, "validated"), exist_ok=True)
                export(model, os.path.join(args.run, "validated", "step_%d.json" % step))
        if step % args.ckpt_every == 0:
            checkpoint()
        if args.max_minutes and time.time() - started > args.max_minutes * 60:
            break
        if args.stop_at and step >= args.stop_at:
            break
    checkpoint()
    print("stopped at step %d of %d" % (step, args.steps), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
