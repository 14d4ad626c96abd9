"""Songs composed differently from both training generators.

Tunes are written by hand as note lists (melody, one chord per bar or half
bar, an optional pickup), and each is arranged in a few hand-written styles:
drum grooves written as step grids, bass and piano rhythms of the style.
Nothing is random in the notes: the songs hold the phrase repetition, the
pickups, the syncopations and the steady click tempi of produced music that
the random generators only approximate, so they test whether the beat
network learnt the music rather than the generators.  The variation between
renderings (soundfont settings) comes from the caller's random generator.
"""

import mido

from . import vocab

PPQ = 480
NOTE = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

# Tunes: meter (beats per bar, beat in quarters, steps per beat of the
# melody grid), chords per bar ("|" between bars, "-" splits a bar in
# halves), melody as "pitch/length" tokens in melody-grid steps ("r" rests),
# pickup steps before the first bar.  Pitches in scientific notation.
TUNES = {
    "lantern": {
        "meter": (4, 1.0, 2), "pickup": 2,
        "chords": "C|C|F|C|Am|D7|G|G7|C|C|F|C|F-G|C-Am|Dm-G|C",
        "melody": "G4/1 A4/1 "
                  "C5/3 C5/1 B4/2 C5/2 D5/4 C5/2 A4/2 G4/3 E4/1 G4/4 r/2 E4/1 F4/1 "
                  "A4/3 A4/1 G4/2 A4/2 C5/2 B4/2 A4/2 G4/2 A4/4 B4/2 r/2 B4/2 A4/1 B4/1 "
                  "C5/3 C5/1 B4/2 C5/2 D5/4 C5/2 A4/2 G4/3 E4/1 G4/4 r/2 E4/1 F4/1 "
                  "A4/2 G4/2 F4/2 E4/2 F4/2 A4/2 G4/2 B4/2 C5/8",
    },
    "ferry": {
        "meter": (3, 1.0, 2), "pickup": 2,
        "chords": "G|G|C|G|Em|A7|D|D7|G|G|C|Am|G|D7|G|G",
        "melody": "D4/2 "
                  "G4/4 A4/2 B4/4 G4/2 E5/4 D5/2 B4/4 r/2 A4/4 B4/2 C5/4 A4/2 A4/4 G4/2 F#4/4 D4/2 "
                  "G4/4 A4/2 B4/4 G4/2 E5/4 D5/2 B4/4 G4/2 A4/4 C5/2 B4/2 A4/2 G4/2 G4/6",
    },
    "drizzle": {
        "meter": (4, 1.0, 4), "pickup": 0,
        "chords": "Am|Am|F|G|Am|Am|F-G|E7|Am|C|F|G|Am|Dm-E7|Am|Am",
        "melody": "r/2 E4/2 A4/3 B4/3 C5/2 B4/4 A4/2 E4/2 r/2 A4/3 C5/3 E5/2 D5/4 C5/4 "
                  "r/2 C5/2 A4/3 C5/3 D5/2 D5/6 B4/2 r/4 G4/2 A4/2 B4/3 A4/3 G4/2 E4/8 "
                  "r/2 E4/2 A4/3 B4/3 C5/2 B4/4 A4/2 E4/2 r/2 A4/3 C5/3 E5/2 D5/4 C5/4 "
                  "r/2 C5/2 A4/3 C5/3 D5/2 D5/6 B4/2 r/4 G4/2 A4/2 B4/3 A4/3 G4/2 E4/8 "
                  "r/2 A4/2 C5/3 E5/3 G5/2 F5/4 E5/4 r/2 D5/2 C5/3 D5/3 E5/2 E5/8 "
                  "r/2 F5/2 E5/3 D5/3 C5/2 B4/4 A4/4 r/2 B4/2 C5/3 B4/3 G#4/2 A4/8 A4/16",
    },
    "harbour": {
        "meter": (4, 1.0, 2), "pickup": 0,
        "chords": "F|Bb|F|C|F|Bb|C|F|Dm|Bb|F|C|Dm|Bb|C|F",
        "melody": "F4/2 A4/2 C5/3 A4/1 Bb4/2 D5/2 C5/4 A4/2 F4/2 G4/2 A4/2 G4/8 "
                  "F4/2 A4/2 C5/3 A4/1 Bb4/2 D5/2 C5/4 E4/2 G4/2 F4/8 r/4 "
                  "D5/3 C5/1 A4/4 D5/2 F5/2 D5/4 C5/3 A4/1 F4/4 G4/2 A4/2 G4/4 "
                  "D5/3 C5/1 A4/4 Bb4/2 D5/2 F5/4 E5/2 C5/2 G4/4 F4/8",
    },
    "sparrow": {
        "meter": (4, 1.0, 4), "pickup": 3,
        "chords": "D|D|G|A|D|Bm|G-A|D|G|G|D|Bm|Em|A|D|D",
        "melody": "A4/1 B4/1 C#5/1 "
                  "D5/3 D5/3 D5/2 r/2 A4/2 B4/2 D5/2 E5/3 F#5/3 E5/2 D5/4 B4/4 "
                  "r/2 B4/2 D5/2 B4/2 A4/6 F#4/2 E4/3 F#4/3 A4/2 A4/8 "
                  "D5/3 D5/3 D5/2 r/2 A4/2 B4/2 D5/2 E5/3 F#5/3 E5/2 D5/4 B4/4 "
                  "r/2 B4/2 A4/2 F#4/2 G4/3 B4/3 A4/2 D5/16 "
                  "G5/4 F#5/2 E5/2 D5/8 r/2 B4/2 D5/2 F#5/2 F#5/4 E5/4 "
                  "D5/3 C#5/3 B4/2 B4/8 r/2 G4/2 A4/2 B4/2 D5/3 B4/3 G4/2 "
                  "E5/3 E5/3 E5/2 F#5/4 E5/4 C#5/3 B4/3 A4/2 A4/8 "
                  "r/4 D5/3 E5/3 F#5/2 E5/4 D5/12",
    },
    "meadow": {
        "meter": (4, 1.5, 3), "pickup": 0,  # 12/8: four dotted-quarter beats
        "chords": "C|Am|F|G|C|Am|Dm-G|C|F|C|F|G|C|Am|F-G|C",
        "melody": "E4/2 G4/1 C5/3 B4/2 A4/1 G4/3 A4/2 G4/1 E4/3 C4/3 r/3 D4/2 E4/1 "
                  "F4/3 A4/3 C5/2 A4/1 F4/3 G4/6 G4/3 r/3 "
                  "E4/2 G4/1 C5/3 B4/2 A4/1 G4/3 A4/2 G4/1 E4/3 C4/3 r/3 D4/2 E4/1 "
                  "F4/3 E4/3 D4/3 G4/3 C4/9 r/3 "
                  "A4/2 A4/1 C5/3 A4/3 F4/3 G4/2 G4/1 E4/3 C4/6 A4/2 A4/1 C5/3 D5/3 C5/3 "
                  "B4/6 G4/6 E4/2 G4/1 C5/3 B4/2 A4/1 G4/3 A4/3 C5/3 E5/3 D5/3 A4/2 B4/1 "
                  "C5/12",
    },
    "tinroof": {
        "meter": (4, 1.0, 2), "pickup": 1,
        "chords": "E7|A7|E7|E7|A7|A7|E7|E7|B7|A7|E7|B7|E7|A7|E7|E7|A7|A7|E7|E7|B7|A7|E7|E7",
        "melody": "B3/1 "
                  "E4/1 G4/2 E4/1 A4/2 G4/2 E4/3 D4/1 E4/4 G4/1 A4/2 B4/1 G4/4 E4/4 r/3 B3/1 "
                  "E4/1 G4/2 E4/1 A4/2 G4/2 E4/8 r/7 E4/1 A4/1 C5/2 A4/1 D5/2 C5/2 A4/3 G4/1 A4/4 "
                  "C5/1 D5/2 C5/1 A4/4 r/8 E4/1 G4/2 E4/1 A4/2 G4/2 E4/8 r/8 "
                  "F#4/2 A4/2 B4/3 A4/1 F#4/8 A4/2 G4/2 E4/4 D4/4 E4/8 r/4 B3/4 E4/16",
    },
    "quay": {
        "meter": (2, 1.0, 4), "pickup": 2,  # 2/4 march
        "chords": "G|D7|D7|G|G|C|D7|G|G|C|G|D7|G|C|D7|G",
        "melody": "D4/1 G4/1 "
                  "B4/2 B4/2 B4/2 A4/2 A4/2 C5/2 C5/2 B4/2 B4/2 G4/2 G4/2 B4/2 A4/6 D4/1 G4/1 "
                  "B4/2 B4/2 B4/2 A4/2 G4/2 E5/2 D5/2 C5/2 A4/2 F#4/2 A4/2 D5/2 G4/6 B4/1 C5/1 "
                  "D5/2 D5/2 E5/2 D5/2 C5/2 C5/2 E5/4 D5/2 B4/2 G4/2 B4/2 A4/6 B4/1 C5/1 "
                  "D5/2 D5/2 E5/2 D5/2 C5/2 E5/2 G5/2 E5/2 D5/2 B4/2 A4/2 F#4/2 G4/8",
    },
}

# Styles: beats per bar, drum grid per bar
# (steps per beat, {drum note: grid string}), bass rhythm (onsets in beats,
# "r" root / "f" fifth / "o" octave / "a" approach to the next chord), piano
# rhythm (onsets in beats with lengths).
STYLES = {
    "rock": {"beats": 4, "steps": 2,
             "drums": {36: "x...x.x.", 38: "..x...x.", 42: "xxxxxxxx"},
             "bass": [(0, "r"), (0.5, "r"), (1.5, "r"), (2, "f"), (2.5, "f"), (3.5, "a")],
             "piano": [(0, 1.5), (1.5, 1.0), (2.5, 1.5)]},
    "halftime": {"beats": 4, "steps": 4,
                 "drums": {36: "x.........x.....", 38: "........x.......", 42: "x.x.x.x.x.x.x.x."},
                 "bass": [(0, "r"), (2.75, "r"), (3.5, "f")],
                 "piano": [(0, 4.0)]},
    "disco": {"beats": 4, "steps": 2,
              "drums": {36: "x.x.x.x.", 38: "..x...x.", 46: ".x.x.x.x"},
              "bass": [(0, "r"), (0.5, "o"), (1, "r"), (1.5, "o"), (2, "r"), (2.5, "o"), (3, "r"), (3.5, "o")],
              "piano": [(0.5, 0.5), (1.5, 0.5), (2.5, 0.5), (3.5, 0.5)]},
    "shuffle": {"beats": 4, "steps": 3,
                "drums": {36: "x.....x.....", 38: "...x.....x..", 42: "x.xx.xx.xx.x"},
                "bass": [(0, "r"), (2 / 3.0, "r"), (1, "f"), (5 / 3.0, "f"), (2, "o"), (8 / 3.0, "o"), (3, "f"), (11 / 3.0, "a")],
                "piano": [(2 / 3.0, 0.3), (5 / 3.0, 0.3), (8 / 3.0, 0.3), (11 / 3.0, 0.3)]},
    "funk": {"beats": 4, "steps": 4,
             "drums": {36: "x..x..x...x..x..", 38: "....x..x.x..x...", 42: "xxxxxxxxxxxxxxxx"},
             "bass": [(0, "r"), (0.75, "r"), (1.5, "o"), (2.25, "r"), (2.75, "f"), (3.5, "a")],
             "piano": [(0.25, 0.25), (1.25, 0.25), (1.75, 0.25), (2.5, 0.25), (3.25, 0.5)]},
    "onedrop": {"beats": 4, "steps": 4,
                "drums": {36: "........x.......", 37: "........x.......", 42: "x.x.x.x.x.x.x.x."},
                "bass": [(0.5, "r"), (1.5, "r"), (2.5, "f"), (3, "o")],
                "piano": [(0.5, 0.25), (1.5, 0.25), (2.5, 0.25), (3.5, 0.25)]},
    "ballad": {"beats": 4, "steps": 2,
               "drums": {36: "x.....x.", 38: "....x...", 42: "x.x.x.x."},
               "bass": [(0, "r"), (2, "f")],
               "piano": [(0, 0.5), (0.5, 0.5), (1, 0.5), (1.5, 0.5), (2, 0.5), (2.5, 0.5), (3, 0.5), (3.5, 0.5)]},
    "bare": {"beats": 4, "steps": 1, "drums": {},
             "bass": [(0, "r"), (2, "f")],
             "piano": [(0, 1.0), (1, 1.0), (2, 1.0), (3, 1.0)]},
    "waltz": {"beats": 3, "steps": 2,
              "drums": {36: "x.....", 38: "..x.x.", 42: "x.x.x."},
              "bass": [(0, "r"), (2, "f")],
              "piano": [(1, 0.8), (2, 0.8)]},
    "jazzwaltz": {"beats": 3, "steps": 3,
                  "drums": {51: "x..x.xx..", 44: "...x.....", 36: "x........"},
                  "bass": [(0, "r"), (1, "f"), (2, "a")],
                  "piano": [(2 / 3.0, 0.3), (5 / 3.0, 0.8)]},
    "slow128": {"beats": 4, "steps": 3,  # beats of dotted quarters
                "drums": {36: "x.....x.....", 38: "...x.....x..", 42: "xxxxxxxxxxxx"},
                "bass": [(0, "r"), (1, "r"), (2, "f"), (3, "a")],
                "piano": [(k / 3.0, 1 / 3.0) for k in range(12)]},
    "march": {"beats": 2, "steps": 4,
              "drums": {36: "x...x...", 38: "..x.x.xx"},
              "bass": [(0, "r"), (1, "f")],
              "piano": [(0.5, 0.4), (1.5, 0.4)]},
}

# Tunes and the styles and tempi (BPM of the beat) they are played in, one
# song each; a third of them at exactly 120 BPM, the commonest click tempo.
ARRANGEMENTS = {
    "lantern": [("rock", 120), ("halftime", 120), ("disco", 120), ("bare", 104), ("ballad", 88)],
    "ferry": [("waltz", 96), ("jazzwaltz", 144), ("waltz", 120)],
    "drizzle": [("funk", 104), ("rock", 120), ("onedrop", 76), ("halftime", 140)],
    "harbour": [("disco", 124), ("shuffle", 84), ("ballad", 80), ("rock", 120)],
    "sparrow": [("rock", 120), ("funk", 96), ("bare", 120), ("halftime", 150)],
    "meadow": [("slow128", 72), ("slow128", 66)],
    "tinroof": [("shuffle", 100), ("rock", 112), ("shuffle", 116)],
    "quay": [("march", 120), ("march", 108)],
}

BASS_PROGRAMS = [33, 34, 32, 35, 38]
PIANO_PROGRAMS = [0, 4, 2, 16, 24, 5]
LEAD_PROGRAMS = [73, 65, 56, 40, 80, 22, 11]


def parse_pitch(token):
    name, rest = token[0], token[1:]
    pc = NOTE[name]
    while rest and rest[0] in "#b":
        pc += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return pc + 12 * (int(rest) + 1)


def parse_chord(symbol):
    """(root, type) of "C", "Am", "D7", "Bb", "F#m", "Bm7", "G7"."""
    root = NOTE[symbol[0]]
    rest = symbol[1:]
    while rest and rest[0] in "#b":
        root += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    ctype = {"": "maj", "m": "min", "7": "7", "m7": "min7", "maj7": "maj7"}[rest]
    return root % 12, ctype


def song_list():
    """(song id, tune, style, tempo) of every composed song."""
    out = []
    for tune, styles in ARRANGEMENTS.items():
        for k, (style, tempo) in enumerate(styles):
            out.append(("composed-%s-%s-%d" % (tune, style, k), tune, style, tempo))
    return out


def generate(rng, tune_name, style_name, bpm, path, repeats=2):
    """Writes one arranged tune to path; returns the tick description."""
    tune, style = TUNES[tune_name], STYLES[style_name]
    bpb, unit, grid = tune["meter"]
    if style["beats"] != bpb:
        raise ValueError("style %s does not fit the tune %s" % (style_name, tune_name))
    beat_ticks = int(PPQ * unit)
    step_ticks = beat_ticks // grid
    bars = [[parse_chord(c) for c in bar.split("-")] for bar in tune["chords"].split("|")]
    n_bars = len(bars) * repeats
    lead_in = bpb * beat_ticks if tune["pickup"] else 0  # the bar holding the pickup
    swung = style_name in ("shuffle", "jazzwaltz")

    events = {}

    def note(ch, tick, length, pitch, vel):
        tick = max(0, int(round(tick + rng.gauss(0.0, 6.0))))  # a player's few milliseconds
        ev = events.setdefault(ch, [])
        ev.append((tick, 2, mido.Message("note_on", channel=ch, note=pitch, velocity=max(1, min(127, int(vel))))))
        ev.append((tick + max(20, int(length)), 1, mido.Message("note_off", channel=ch, note=pitch, velocity=0)))

    def swing(pos_ticks):
        if not swung:
            return pos_ticks
        beat, frac = divmod(pos_ticks, beat_ticks)
        if grid == 2 and frac == beat_ticks // 2:  # straight eighths of the tune played as a shuffle
            frac = beat_ticks * 2 // 3
        return beat * beat_ticks + frac

    programs = {0: rng.choice(PIANO_PROGRAMS), 1: rng.choice(BASS_PROGRAMS), 2: rng.choice(LEAD_PROGRAMS)}
    for ch, prog in programs.items():
        events.setdefault(ch, []).append((0, 0, mido.Message("program_change", channel=ch, program=prog)))

    # Melody, repeated; the pickup sounds once before the first bar and again
    # as the last notes of each pass.
    tokens = [t.split("/") for t in tune["melody"].split()]
    pickup_ticks = tune["pickup"] * step_ticks
    bar_ticks = bpb * beat_ticks
    for rep in range(repeats):
        pos = lead_in - pickup_ticks + rep * len(bars) * bar_ticks
        for k, (pitch, length) in enumerate(tokens):
            n = int(length) * step_ticks
            pass_start = lead_in + rep * len(bars) * bar_ticks
            if pitch != "r" and (rep == 0 or pos >= pass_start) and pos < pass_start + len(bars) * bar_ticks:
                note(2, swing(pos), n * 0.9, parse_pitch(pitch), 88 if (pos - lead_in) % bar_ticks == 0 else 76)
            pos += n

    # Harmony and bass, bar by bar.
    for bar in range(n_bars):
        chords = bars[bar % len(bars)]
        nxt = bars[(bar + 1) % len(bars)][0]
        start = lead_in + bar * bar_ticks
        per = bpb / len(chords)
        for ci, (root, ctype) in enumerate(chords):
            pcs = sorted(vocab.chord_pitch_classes(root, ctype))
            voicing = sorted(55 + ((pc - 55) % 12) for pc in pcs)
            low = 36 + ((root - 36) % 12)
            lo_b, hi_b = ci * per, (ci + 1) * per
            for onset, length in style["piano"]:
                if lo_b <= onset < hi_b:
                    for p in voicing:
                        note(0, start + onset * beat_ticks, min(length, hi_b - onset) * beat_ticks, p, 62)
            for onset, what in style["bass"]:
                if not lo_b <= onset < hi_b:
                    continue
                pitch = {"r": low, "f": low + 7, "o": low + 12}.get(what)
                if what == "a":  # a semitone below the next chord's root
                    pitch = 36 + ((nxt[0] - 36) % 12) - 1
                note(1, start + onset * beat_ticks, beat_ticks * 0.45, pitch, 96 if onset == 0 else 82)
        for drum, row in style["drums"].items():
            steps = style["steps"]
            for s, c in enumerate(row):
                if c == "x":
                    note(9, start + s * beat_ticks / steps, 60, drum, 100 if s % (steps * 2) == 0 else 80)

    midi = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    meta = mido.MidiTrack()
    num, den = (12, 8) if unit == 1.5 else (bpb, 4)
    meta.append(mido.MetaMessage("time_signature", numerator=num, denominator=den, time=0))
    meta.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / (bpm * unit))), time=0))
    midi.tracks.append(meta)
    for ch in sorted(events):
        track, last = mido.MidiTrack(), 0
        for tick, _, msg in sorted(events[ch], key=lambda e: (e[0], e[1])):
            track.append(msg.copy(time=tick - last))
            last = tick
        midi.tracks.append(track)
    midi.save(path)

    pickup_beats = -(-pickup_ticks // beat_ticks)  # whole beats holding the pickup
    beats = [(lead_in - (pickup_beats - k) * beat_ticks, bpb - pickup_beats + k + 1, bpb) for k in range(pickup_beats)]
    beats += [(lead_in + i * beat_ticks, i % bpb + 1, bpb) for i in range(n_bars * bpb)]
    chords = []
    for bar in range(n_bars):
        cs = bars[bar % len(bars)]
        for ci, (root, ctype) in enumerate(cs):
            t0 = lead_in + bar * bar_ticks + ci * bar_ticks // len(cs)
            chords.append((t0, t0 + bar_ticks // len(cs), root, ctype, 0))
    meter = "12/8" if unit == 1.5 else "%d/4" % bpb
    return {"beats": beats, "chords": chords, "meter": meter, "tune": tune_name, "style": style_name,
            "tempo_mean": float(bpm), "steady": True, "end_tick": lead_in + n_bars * bar_ticks + beat_ticks}
