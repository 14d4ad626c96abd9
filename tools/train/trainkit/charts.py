"""Random song plans: chord charts, sections and tempo curves.

One plan drives either song source (the procedural MIDI writer or the
accompaniment generator), so both see the same mix of progressions, chord
types, inversions, section textures and tempo changes.
"""

import math

from . import vocab

MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11]
MINOR_SCALE = [0, 2, 3, 5, 7, 8, 10]
# Diatonic triad / seventh types per degree, and colourful alternatives.
MAJOR_TRIADS = ["maj", "min", "min", "maj", "maj", "min", "dim"]
MAJOR_SEVENTHS = ["maj7", "min7", "min7", "maj7", "7", "min7", "hdim7"]
MINOR_TRIADS = ["min", "dim", "maj", "min", "maj", "maj", "maj"]
MINOR_SEVENTHS = ["min7", "hdim7", "maj7", "min7", "7", "maj7", "7"]
ALTERNATIVES = {
    "maj": ["sus2", "sus4", "maj6", "maj7", "aug"],
    "min": ["min7", "min6", "sus2"],
    "7": ["sus4", "aug"],
    "dim": ["dim7", "hdim7"],
}
# Typical functional progressions as scale degrees (0-based).
PROGRESSIONS = [
    [0, 4, 5, 3], [0, 5, 3, 4], [1, 4, 0, 0], [0, 3, 4, 0], [5, 3, 0, 4],
    [0, 3, 1, 4], [0, 5, 1, 4], [2, 5, 1, 4], [0, 6, 2, 5], [0, 0, 3, 4],
    [0, 3, 0, 4], [5, 4, 3, 4], [0, 1, 2, 3], [3, 4, 2, 5],
]
# Semitones of the chord tone that may sound in the bass (inversions).
INVERSION_BASS = {3: (3, 4), 4: (3, 4), 5: (7,), 6: (6, 7), 8: (8,), 10: (10, 11), 11: (10, 11)}

METERS = {
    # name: (beats per bar, beat unit in quarter notes)
    "4/4": (4, 1.0),
    "3/4": (3, 1.0),
    "2/4": (2, 1.0),
    "6/8": (2, 1.5),
}


def pick_weighted(rng, table):
    total = sum(w for _, w in table)
    x = rng.random() * total
    for item, w in table:
        x -= w
        if x < 0:
            return item
    return table[-1][0]


def _bass_for(rng, ctype, inversion_rate):
    if ctype == vocab.NO_CHORD or rng.random() >= inversion_rate:
        return 0
    tones = [i for i in vocab.CHORD_TYPES[ctype][1:]]
    return rng.choice(tones)


def _diatonic_chord(rng, key, minor, degree, seventh_rate, colour_rate):
    scale = MINOR_SCALE if minor else MAJOR_SCALE
    root = (key + scale[degree % 7]) % 12
    if minor and degree % 7 == 4 and rng.random() < 0.7:
        ctype = "7" if rng.random() < seventh_rate else "maj"  # harmonic-minor dominant
    elif rng.random() < seventh_rate:
        ctype = (MINOR_SEVENTHS if minor else MAJOR_SEVENTHS)[degree % 7]
    else:
        ctype = (MINOR_TRIADS if minor else MAJOR_TRIADS)[degree % 7]
    if rng.random() < colour_rate and ctype in ALTERNATIVES:
        ctype = rng.choice(ALTERNATIVES[ctype])
    return root, ctype


def _durations(rng, beats_per_bar, n_bars):
    """Chord lengths in beats filling n_bars; changes only on beats."""
    bar_options = {
        4: [([4], 6), ([2, 2], 3), ([8], 2), ([3, 1], 0.5), ([1, 1, 2], 0.5), ([1, 1, 1, 1], 0.4)],
        3: [([3], 6), ([6], 2), ([2, 1], 1), ([1, 1, 1], 0.3)],
        2: [([2], 5), ([4], 3), ([1, 1], 1)],
    }[beats_per_bar]
    out, total = [], 0
    goal = n_bars * beats_per_bar
    while total < goal:
        chunk = pick_weighted(rng, bar_options)
        for d in chunk:
            d = min(d, goal - total)
            if d > 0:
                out.append(d)
                total += d
    return out


def make_plan(rng, beats_per_bar, n_bars, bpm_range=(55.0, 215.0), options=None):
    """A song plan.

    Returns {"bars", "beats_per_bar", "chords": [(start_beat, n_beats, root,
    type, bass)], "sections": [{"start_bar", "bars", "drums", "harmony",
    "bass", "melody"}], "bar_bpm": [tempo of each bar's beat]}.
    """
    o = {"random_chord_rate": 0.35, "seventh_rate": 0.35, "colour_rate": 0.2,
         "inversion_rate": 0.15, "no_harmony_rate": 0.1, "no_drums_rate": 0.2,
         "no_bass_rate": 0.25, "tempo_change_rate": 0.2, "drift": 0.004}
    o.update(options or {})

    key, minor = rng.randrange(12), rng.random() < 0.35
    song_has_bass = rng.random() > 0.15
    song_has_drums = rng.random() > 0.08

    # Sections of 2 to 8 bars with their textures; a section without harmony
    # (drums only, labelled "N") is 1 to 4 bars long and never follows another.
    sections, bar = [], 0
    if n_bars > 8 and rng.random() < 0.3:
        sections.append({"start_bar": 0, "bars": rng.choice([1, 2]), "drums": True, "harmony": False,
                         "bass": False, "melody": False})  # count-in
        bar = sections[0]["bars"]
    while bar < n_bars:
        harmony = not sections or sections[-1]["harmony"] is False or rng.random() > o["no_harmony_rate"]
        length = rng.choice([2, 4, 4, 4, 8, 8]) if harmony else rng.choice([1, 2, 4])
        length = min(length, n_bars - bar)
        sec = {"start_bar": bar, "bars": length,
               "drums": song_has_drums and rng.random() > o["no_drums_rate"] or not harmony,
               "harmony": harmony,
               "bass": song_has_bass and rng.random() > o["no_bass_rate"],
               "melody": rng.random() < 0.35}
        sections.append(sec)
        bar += length

    # Chords, section by section.
    chords = []
    for sec in sections:
        start = sec["start_bar"] * beats_per_bar
        if not sec["harmony"]:
            chords.append((start, sec["bars"] * beats_per_bar, -1, vocab.NO_CHORD, 0))
            continue
        durations = _durations(rng, beats_per_bar, sec["bars"])
        prog = rng.choice(PROGRESSIONS)
        local_key = key if rng.random() > 0.2 else (key + rng.choice([5, 7, 2, 10, 3, 9])) % 12
        pos = start
        for i, d in enumerate(durations):
            if rng.random() < o["random_chord_rate"]:
                root, ctype = rng.randrange(12), rng.choice(vocab.TYPE_NAMES)
            else:
                root, ctype = _diatonic_chord(rng, local_key, minor, prog[i % len(prog)],
                                              o["seventh_rate"], o["colour_rate"])
            chords.append((pos, d, root, ctype, _bass_for(rng, ctype, o["inversion_rate"])))
            pos += d

    # Tempo: a base tempo per section, a slow random walk within it.
    lo, hi = bpm_range
    bpm = math.exp(rng.uniform(math.log(lo * 1.05), math.log(hi * 0.95)))
    base = bpm
    bar_bpm = []
    for sec in sections:
        if bar_bpm and rng.random() < o["tempo_change_rate"]:
            base = min(hi, max(lo, base * rng.uniform(0.82, 1.22)))
            bpm = base
        for _ in range(sec["bars"]):
            bpm *= math.exp(rng.gauss(0.0, o["drift"] * 3))
            bpm = min(base * 1.08, max(base / 1.08, bpm))
            bpm = min(hi, max(lo, bpm))
            bar_bpm.append(bpm)
    return {"bars": n_bars, "beats_per_bar": beats_per_bar, "chords": chords,
            "sections": sections, "bar_bpm": bar_bpm, "key": key, "minor": minor}


def section_of_bar(plan, bar):
    for sec in plan["sections"]:
        if sec["start_bar"] <= bar < sec["start_bar"] + sec["bars"]:
            return sec
    return plan["sections"][-1]
