#!/usr/bin/python3
"""Generates, renders and labels the training songs.

    /usr/bin/python3 tools/train/make_dataset.py --out tools/train/data/full \
        --train 600 --val 60 --test 80 --bars-min 16 --bars-max 48 --seed 1 --jobs 2

Every song is a pure function of (--seed, split, index): rerunning the same
command regenerates the same songs, and songs already complete are skipped,
so an interrupted run resumes where it stopped (or grows with larger counts);
a folder made with other settings is refused.

Splits differ as a held-out test set should: the test songs use a soundfont
and groove families that training and validation never see.
"""

import argparse
import collections
import json
import multiprocessing
import os
import random
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from trainkit import clicks, composed, mmagen, procgen, render, truth  # noqa: E402

SPLITS = ("train", "val", "test")
SOUNDFONTS_OF_SPLIT = {
    "train": ["fluidr3", "timgm6mb", "fluidr3mono"],
    "val": ["fluidr3", "timgm6mb", "fluidr3mono"],
    "test": ["musescore"],
}
METER_WEIGHTS = [("4/4", 0.55), ("3/4", 0.22), ("2/4", 0.08), ("6/8", 0.15)]
TEST_FAMILY_FRACTION = 0.15
FAMILY_SPLIT_SEED = 20261216  # fixed: the held-out grooves never change with --seed


def split_families(catalogue):
    """(training families, test families) of the groove catalogue."""
    families = sorted({g["family"] for g in catalogue})
    random.Random(FAMILY_SPLIT_SEED).shuffle(families)
    n_test = max(1, int(round(len(families) * TEST_FAMILY_FRACTION)))
    return set(families[n_test:]), set(families[:n_test])


def composed_specs(args):
    """The hand-written tunes in their arrangements, all as test songs."""
    specs = []
    for index, (song_id, tune, style, tempo) in enumerate(composed.song_list()):
        specs.append({"id": song_id, "split": "test", "seed": args.seed * 1000003 + 300000 + index,
                      "source": "composed", "tune": tune, "style": style, "tempo": tempo,
                      "soundfont": SOUNDFONTS_OF_SPLIT["test"][0]})
    return specs


def click_specs(args):
    """Metronome and count-in songs (trainkit/clicks.py) in the training and validation splits."""
    specs = []
    for split in ("train", "val"):
        for index in range(getattr(args, split)):
            seed = args.seed * 1000003 + 500000 + SPLITS.index(split) * 100000 + index
            rng = random.Random(seed)
            specs.append({"id": "%s-click-%05d" % (split, index), "split": split, "seed": seed,
                          "source": "clicks", "soundfont": rng.choice(SOUNDFONTS_OF_SPLIT[split]),
                          "bars": rng.randint(args.bars_min, args.bars_max)})
    return specs


def song_specs(args):
    catalogue = mmagen.groove_catalogue()
    train_fam, test_fam = split_families(catalogue)
    specs = []
    for split in SPLITS:
        count = getattr(args, split)
        fams = test_fam if split == "test" else train_fam
        pool = [g for g in catalogue if g["family"] in fams]
        for index in range(count):
            seed = args.seed * 1000003 + SPLITS.index(split) * 100000 + index
            rng = random.Random(seed)
            source = "mma" if rng.random() < args.mma_share else "proc"
            meter = pick(rng, METER_WEIGHTS)
            spec = {"id": "%s-%s-%05d" % (split, source, index), "split": split, "seed": seed,
                    "source": source, "meter": meter,
                    "soundfont": rng.choice(SOUNDFONTS_OF_SPLIT[split]),
                    "bars": rng.randint(args.bars_min, args.bars_max)}
            if source == "proc" and args.variety and random.Random(seed + 13).random() < args.variety:
                spec["variety"] = procgen.pick_variety(random.Random(seed + 17), meter)
            if args.style_tempo:
                spec["style_tempo"] = True
            if source == "mma":
                meter_pool = [g for g in pool if g["meter"] == meter] or pool
                family = rng.choice(sorted({g["family"] for g in meter_pool}))
                spec["groove"] = rng.choice([g for g in meter_pool if g["family"] == family])
                spec["family_grooves"] = [g for g in meter_pool if g["family"] == family]
                spec["meter"] = spec["groove"]["meter"]
            specs.append(spec)
    return specs


def pick(rng, table):
    x = rng.random() * sum(w for _, w in table)
    for item, w in table:
        x -= w
        if x < 0:
            return item
    return table[-1][0]


def make_song(job):
    spec, out_dir = job
    stem = os.path.join(out_dir, spec["split"], spec["id"])
    if os.path.exists(stem + ".json") and os.path.exists(stem + ".wav"):
        return spec["id"], "exists"
    try:
        import mido
        rng = random.Random(spec["seed"] + 7)
        midi_path = stem + ".mid"
        if spec["source"] == "mma":
            text, desc = mmagen.write_chart(rng, spec["groove"], spec["family_grooves"], spec["bars"],
                                            style_tempo=spec.get("style_tempo", False))
            with open(stem + ".mma", "w") as f:
                f.write(text)
            mmagen.run_mma(stem + ".mma", midi_path)
        elif spec["source"] == "clicks":
            desc = clicks.generate(rng, spec["bars"], midi_path)
        elif spec["source"] == "composed":
            desc = composed.generate(rng, spec["tune"], spec["style"], spec["tempo"], midi_path)
        else:
            desc = procgen.generate(rng, spec["meter"], spec["bars"], midi_path, variety=spec.get("variety"),
                                   style_tempo=spec.get("style_tempo", False))
        midi = mido.MidiFile(midi_path)
        tempo_map = truth.TempoMap.from_midi(midi)
        settings = render.random_render_settings(rng)
        if desc.get("steady"):
            settings["detune_cents"] = 0.0  # a click tempo stays exact
        end_seconds = tempo_map.seconds_at(desc["end_tick"])
        factor = 2.0 ** (settings["detune_cents"] / 1200.0)
        duration, factor = render.render(midi_path, stem + ".wav", render.SOUNDFONTS[spec["soundfont"]],
                                         settings, spec["seed"], max_seconds=end_seconds / factor + 2.5)
        record = truth.to_seconds(desc, tempo_map, factor, duration)
        meta = {k: v for k, v in spec.items() if k not in ("groove", "family_grooves")}
        meta.update({k: v for k, v in desc.items() if k not in ("beats", "chords")})
        meta.update({"render": settings, "duration": round(duration, 6),
                     "sample_rate": settings["out_rate"]})
        record = dict(meta, **record)
        truth.write_labels(stem, record)
        return spec["id"], "made"
    except Exception:  # keep the batch going; the failure is reported
        return spec["id"], "failed: " + traceback.format_exc(limit=3)


def summarise(out_dir):
    stats = {}
    for split in SPLITS:
        folder = os.path.join(out_dir, split)
        if not os.path.isdir(folder):
            continue
        s = collections.Counter()
        types, meters, fonts, sources = collections.Counter(), collections.Counter(), collections.Counter(), collections.Counter()
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            rec = truth.read_truth(os.path.join(folder, name))
            s["songs"] += 1
            s["seconds"] += rec["duration"]
            s["beats"] += len(rec["beats"])
            s["downbeats"] += sum(b["beat_in_bar"] == 1 for b in rec["beats"])
            for c in rec["chords"]:
                types[c["type"]] += c["end"] - c["start"]
            meters[rec["meter"]] += 1
            fonts[rec["soundfont"]] += 1
            sources[rec["source"]] += 1
        stats[split] = {"songs": s["songs"], "minutes": round(s["seconds"] / 60, 2),
                        "beats": s["beats"], "downbeats": s["downbeats"],
                        "chord_seconds_by_type": {k: round(v, 1) for k, v in sorted(types.items())},
                        "meters": dict(meters), "soundfonts": dict(fonts), "sources": dict(sources)}
    return stats


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "small"))
    ap.add_argument("--train", type=int, default=24)
    ap.add_argument("--val", type=int, default=4)
    ap.add_argument("--test", type=int, default=6)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--bars-min", type=int, default=12)
    ap.add_argument("--bars-max", type=int, default=32)
    ap.add_argument("--mma-share", type=float, default=0.6)
    ap.add_argument("--variety", type=float, default=0.0,
                    help="share of the procedural songs with drum feels, syncopation, pickups, rubato (procgen.pick_variety)")
    ap.add_argument("--style-tempo", action="store_true",
                    help="tempo from the range the groove is played at (groove family, drum pattern) instead of 55-215 BPM")
    ap.add_argument("--composed", action="store_true",
                    help="make the hand-written tunes (trainkit/composed.py) as the test split instead")
    ap.add_argument("--clicks", action="store_true",
                    help="make metronome and count-in songs (trainkit/clicks.py) in the training and validation splits instead")
    ap.add_argument("--jobs", type=int, default=2, help="parallel renders (the machine is shared)")
    args = ap.parse_args()

    # Song i of a split depends on these settings only, so a folder grows or
    # resumes consistently as long as they stay the same.
    config = {"seed": args.seed, "bars_min": args.bars_min, "bars_max": args.bars_max, "mma_share": args.mma_share}
    if args.variety:
        config["variety"] = args.variety
    if args.style_tempo:
        config["style_tempo"] = True
    if args.composed:
        config = {"seed": args.seed, "composed": True}
    if args.clicks:
        config = {"seed": args.seed, "bars_min": args.bars_min, "bars_max": args.bars_max, "clicks": True}
    config_path = os.path.join(args.out, "config.json")
    if os.path.exists(config_path):
        with open(config_path) as f:
            existing = json.load(f)
        if existing != config:
            sys.exit("%s holds songs made with %s; use another --out" % (args.out, existing))
    for split in SPLITS:
        os.makedirs(os.path.join(args.out, split), exist_ok=True)
    with open(config_path, "w") as f:
        json.dump(config, f)
    specs = composed_specs(args) if args.composed else click_specs(args) if args.clicks else song_specs(args)
    jobs = [(spec, args.out) for spec in specs]
    failed = 0
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for song_id, status in pool.imap_unordered(make_song, jobs):
            if status.startswith("failed"):
                failed += 1
            print(song_id, status, flush=True)
    stats = summarise(args.out)
    with open(os.path.join(args.out, "summary.json"), "w") as f:
        json.dump(stats, f, indent=1)
    print(json.dumps({k: {kk: v[kk] for kk in ("songs", "minutes", "beats")} for k, v in stats.items()}))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
