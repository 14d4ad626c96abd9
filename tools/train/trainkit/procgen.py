"""Procedural songs written straight to MIDI from a song plan.

Drums, bass, comping, pads and an occasional melody are generated on a tick
grid; swing moves the off-beat eighths, humanisation jitters every onset,
and a tempo event on every beat carries the plan's tempo drift.  The truth
stays on the metrical grid: jitter and swing never move a labelled beat.
"""

import math

import mido

from . import charts, vocab

PPQ = 480
DRUM_CHANNEL = 9

COMP_PROGRAMS = [0, 1, 2, 3, 4, 5, 6, 7, 11, 16, 17, 18, 19, 21, 24, 25, 26, 27, 28, 29, 30,
                 46, 48, 49, 50, 52, 56, 57, 61, 62, 65, 66, 68, 71, 80, 81, 88, 89, 90, 91, 94]
PAD_PROGRAMS = [48, 49, 50, 51, 52, 19, 16, 88, 89, 90, 91, 92, 94, 95]
BASS_PROGRAMS = [32, 33, 34, 35, 36, 37, 38, 39, 43, 42]
LEAD_PROGRAMS = [40, 41, 56, 64, 65, 66, 68, 71, 73, 74, 78, 80, 81, 22, 11, 12, 13]
KIT_PROGRAMS = [0, 0, 0, 8, 16, 24, 25, 32, 40, 48]

# Drum patterns: steps per beat, then {note: [step, ...]} over one bar.
DRUM_PATTERNS = {
    4: [
        (4, {36: [0, 8], 38: [4, 12], 42: [0, 2, 4, 6, 8, 10, 12, 14]}),
        (4, {36: [0, 6, 8, 10], 38: [4, 12], 42: [0, 2, 4, 6, 8, 10, 12, 14]}),
        (4, {36: [0, 4, 8, 12], 38: [4, 12], 46: [2, 6, 10, 14], 42: [0, 4, 8, 12]}),
        (4, {36: [0, 3, 8, 10], 38: [4, 12], 42: list(range(16))}),
        (4, {36: [0], 38: [8], 42: [0, 2, 4, 6, 8, 10, 12, 14]}),
        (4, {36: [0, 8], 37: [4, 12], 42: [0, 4, 8, 12]}),
        (4, {35: [0, 8], 51: [0, 4, 6, 8, 12, 14], 44: [4, 12]}),
        (4, {36: [0, 6, 8, 14], 37: [3, 6, 10, 12], 70: list(range(0, 16, 2))}),
        (4, {36: [0, 10], 39: [4, 12], 42: [2, 6, 10, 14], 54: [0, 4, 8, 12]}),
    ],
    3: [
        (2, {36: [0], 38: [2, 4], 42: [0, 1, 2, 3, 4, 5]}),
        (2, {35: [0], 51: [0, 2, 3, 4], 44: [2, 4]}),
        (2, {36: [0, 3], 38: [2], 42: [0, 2, 4], 46: [5]}),
    ],
    2: [
        (2, {36: [0, 2], 38: [1, 3]}),
        (2, {36: [0, 2], 38: [1, 3], 42: [0, 1, 2, 3]}),
        (4, {36: [0, 4], 38: [2, 6], 42: [0, 2, 4, 6], 46: [7]}),
    ],
    6: [  # 6/8: two beats of three eighths
        (3, {36: [0], 38: [3], 42: [0, 1, 2, 3, 4, 5]}),
        (3, {36: [0, 5], 38: [3], 42: [0, 2, 3, 5]}),
        (3, {35: [0, 3], 37: [3], 51: [0, 1, 2, 3, 4, 5]}),
    ],
}


def _drum_hits(feel, pattern, steps, bpb, bar, section_start):
    """(position in beats, drum note, pattern step) of one bar's drum hits.

    "half" spreads the pattern over two bars (played from the even bars of
    the section), "double" plays it twice, at twice the speed, in one bar.
    """
    out = []
    for note, positions in pattern.items():
        for s in positions:
            if feel == "half":
                if (bar - section_start) % 2:
                    continue
                out.append((bar * bpb + 2.0 * s / steps, note, s))
            elif feel == "double":
                for half in (0.0, bpb / 2.0):
                    out.append((bar * bpb + half + 0.5 * s / steps, note, s))
            else:
                out.append((bar * bpb + s / steps, note, s))
    return out


class _Writer:
    """Collects timed MIDI events with humanised onsets."""

    def __init__(self, rng, jitter_ticks):
        self.rng = rng
        self.jitter = jitter_ticks
        self.events = {}

    def program(self, channel, program):
        self.events.setdefault(channel, []).append((0, 0, mido.Message("program_change", channel=channel, program=program)))

    def note(self, channel, tick, length, pitch, velocity, jitter=True):
        if jitter and self.jitter > 0:
            tick += int(round(self.rng.gauss(0.0, self.jitter)))
        tick = max(0, tick)
        length = max(10, length)
        pitch = max(0, min(127, pitch))
        velocity = max(1, min(127, int(velocity)))
        ev = self.events.setdefault(channel, [])
        ev.append((tick, 2, mido.Message("note_on", channel=channel, note=pitch, velocity=velocity)))
        ev.append((tick + length, 1, mido.Message("note_off", channel=channel, note=pitch, velocity=0)))

    def tracks(self):
        out = []
        for channel in sorted(self.events):
            track = mido.MidiTrack()
            last = 0
            for tick, _, msg in sorted(self.events[channel], key=lambda e: (e[0], e[1])):
                track.append(msg.copy(time=tick - last))
                last = tick
            out.append(track)
        return out


def _voicing(rng, root, ctype, bass, low, high):
    """Chord tones as MIDI pitches between low and high, lowest = bass tone when inverted."""
    pcs = [(root + i) % 12 for i in vocab.CHORD_TYPES[ctype]]
    start_pc = (root + bass) % 12 if bass else rng.choice(pcs[:3])
    base = low + ((start_pc - low) % 12)
    notes = [base]
    order = pcs[pcs.index(start_pc) + 1:] + pcs[:pcs.index(start_pc)]
    for pc in order:
        p = notes[-1] + ((pc - notes[-1]) % 12 or 12)
        notes.append(p)
    if rng.random() < 0.4 and notes[0] + 12 <= high + 6:
        notes.append(notes[0] + 12)
    if len(pcs) == 3 and rng.random() < 0.3:
        notes.append(notes[0] + 12 if notes[0] + 12 not in notes else notes[0] + 24)
    return [n for n in notes if n <= high + 7]


def pick_variety(rng, meter):
    """The rhythmic devices of one song of the varied kind (see `generate`).

    Drum feels: "half" (the groove spread over two bars: snare on 3), "double"
    (two grooves per bar: busy drums over a slow pulse), "shuffle" (triplet
    swing at 80-120 BPM); the beat stays the labelled quarter (or dotted
    quarter) whatever the drums do, as a listener would tap it.
    """
    simple = meter != "6/8"
    v = {"feel": rng.choice(["half", "double", "shuffle", "plain"]) if simple else rng.choice(["double", "plain"]),
         "anticipate": rng.random() < 0.5,
         "sync_melody": rng.random() < 0.6,
         "pickup": rng.randint(1, charts.METERS[meter][0] - 1 or 1) if rng.random() < 0.35 else 0,
         "offbeat_accents": rng.random() < 0.4,
         "sparse_intro": rng.random() < 0.35,
         "rubato": rng.random() < 0.2,
         "steady": rng.random() < 0.5}
    if meter == "2/4":
        v["pickup"] = 1 if v["pickup"] else 0
    return v


# Tempo ranges of the drum feels (BPM of the labelled beat): half-time feels
# sit on fast pulses, double-time feels on slow ones.
FEEL_BPM = {"half": (100.0, 175.0), "double": (58.0, 105.0), "shuffle": (80.0, 120.0)}
# Common click tempi of produced music, for steady songs.
STEADY_BPM = [70, 75, 80, 84, 85, 88, 90, 92, 95, 96, 98, 100, 100, 104, 105, 108, 110, 112, 115, 116,
              118, 120, 120, 120, 120, 122, 124, 125, 126, 128, 128, 130, 132, 135, 138, 140, 144, 150, 160, 170]
# Two-beat melodic rhythm cells (onset, length in beats), mostly off the beat.
SYNC_CELLS = [[(0.5, 1.0), (1.5, 0.5)], [(0.0, 0.75), (0.75, 0.75), (1.5, 0.5)], [(0.5, 0.5), (1.0, 1.0)],
              [(0.25, 0.5), (1.0, 0.5), (1.5, 0.5)], [(0.0, 0.5), (0.5, 1.5)], [(0.75, 0.75), (1.5, 0.5)],
              [(0.5, 1.5)], [(0.0, 1.5), (1.5, 0.5)]]


# Tempo ranges by the groove's timekeeping layer, as produced music uses
# them: sixteenth hats on slow and middle tempi, eighths across the middle,
# quarters on middle and fast ones; a snare on three alone is a half-time
# feel on a fast pulse.
GROOVE_BPM = {"sixteenths": (62.0, 112.0), "eighths": (72.0, 172.0), "quarters": (88.0, 190.0),
              "half": (100.0, 175.0), "march": (90.0, 140.0)}
_TIMEKEEPERS = (42, 44, 46, 51, 54, 70)
_BACKBEATS = (37, 38, 39)


def groove_class(meter, pattern):
    """The tempo class (a GROOVE_BPM key) of a drum pattern, or None for 6/8."""
    if meter == "6/8":
        return None
    bpb = charts.METERS[meter][0]
    if meter == "2/4":
        return "march"
    steps, hits = pattern
    keep = sum(len(v) for k, v in hits.items() if k in _TIMEKEEPERS) / float(bpb)
    snares = [s for k, v in hits.items() if k in _BACKBEATS for s in v]
    if bpb == 4 and snares and all(s == 2 * steps for s in snares):
        return "half"
    return "sixteenths" if keep >= 3 else "eighths" if keep >= 1.5 else "quarters"


def generate(rng, meter, n_bars, path, options=None, variety=None, style_tempo=False):
    """Writes one procedural song to path; returns the tick description.

    `variety` (from `pick_variety`) adds drum feels, anticipated chord
    changes, syncopated melodies, a pickup before the first bar, accents off
    the downbeat, a sparse intro, a rubato passage and steady click tempi;
    without it the song is the plain kind.  `style_tempo` draws the tempo of
    a plain-feel song from the range its drum pattern is played at
    (GROOVE_BPM) and keeps every section on patterns of that kind.
    """
    v = variety or {}
    bpb, unit = charts.METERS[meter]
    bpm_range = (55.0, 120.0) if meter == "6/8" else (55.0, 215.0)
    bpm_range = FEEL_BPM.get(v.get("feel"), bpm_range)
    drum_key = 6 if meter == "6/8" else bpb
    patterns = DRUM_PATTERNS[drum_key]
    if style_tempo and v.get("feel") not in FEEL_BPM and meter != "6/8":
        kind = groove_class(meter, rng.choice(patterns))
        patterns = [p for p in patterns if groove_class(meter, p) == kind]
        bpm_range = GROOVE_BPM[kind]
    if v.get("steady"):
        options = dict(options or {}, tempo_change_rate=0.0, drift=0.0)
    plan = charts.make_plan(rng, bpb, n_bars, bpm_range=bpm_range, options=options)
    if v.get("steady"):
        fixed = float(rng.choice([b for b in STEADY_BPM if bpm_range[0] <= b <= bpm_range[1]] or [bpm_range[0]]))
        plan["bar_bpm"] = [fixed] * n_bars
    if v.get("sparse_intro") and len(plan["sections"]) > 1:
        intro = plan["sections"][0]
        intro.update(drums=False, bass=False, sparse=True)
    if v.get("rubato") and len(plan["sections"]) > 2:
        sec = rng.choice(plan["sections"][1:])
        sec.update(drums=False, rubato=True)
    beat_ticks = int(PPQ * unit)
    subdiv = 3 if meter == "6/8" else 2
    swing = 0.5 if meter == "6/8" or rng.random() < 0.6 else rng.uniform(0.58, 0.69)
    if v.get("feel") == "shuffle":
        swing = 2.0 / 3.0
    pickup = v.get("pickup", 0)
    lead_in = bpb if pickup else 0  # beats of the bar holding the pickup
    jitter_ms = rng.choice([0, 3, 6, 10, 15, 25])

    def tick_of(beat, frac=0.0):
        """Tick of a position in beats; swing delays the off-beat half."""
        beat += lead_in
        whole = int(beat)
        f = (beat - whole) + frac
        whole += int(f)
        f -= int(f)
        if subdiv == 2 and swing != 0.5:
            f = f / 0.5 * swing if f <= 0.5 else swing + (f - 0.5) / 0.5 * (1 - swing)
        return int(round((whole + f) * beat_ticks))

    mean_bpm = sum(plan["bar_bpm"]) / len(plan["bar_bpm"])
    ticks_per_ms = PPQ * mean_bpm * unit / 60000.0
    w = _Writer(rng, jitter_ms * ticks_per_ms)

    # Tempo map: one event per beat, interpolated between bar tempi.
    meta = mido.MidiTrack()
    num, den = {"4/4": (4, 4), "3/4": (3, 4), "2/4": (2, 4), "6/8": (6, 8)}[meter]
    meta.append(mido.MetaMessage("time_signature", numerator=num, denominator=den, time=0))
    last = 0
    bpms = plan["bar_bpm"] + [plan["bar_bpm"][-1]]
    for bar in range(-1 if pickup else 0, n_bars):
        rubato = bar >= 0 and charts.section_of_bar(plan, bar).get("rubato")
        for b in range(bpb):
            bpm = bpms[max(bar, 0)] + (bpms[bar + 1] - bpms[max(bar, 0)]) * b / bpb if bar >= 0 else bpms[0]
            if rubato:  # free time: every beat pushed or held back, a slower close
                sec = charts.section_of_bar(plan, bar)
                closing = bar == sec["start_bar"] + sec["bars"] - 1
                bpm *= math.exp(rng.gauss(0.0, 0.09)) * (1.0 - 0.08 * b if closing else 1.0)
            tick = (bar * bpb + b + lead_in) * beat_ticks
            meta.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / (bpm * unit))), time=tick - last))
            last = tick

    # Instruments.
    comp_ch, pad_ch, bass_ch, lead_ch = 0, 1, 2, 3
    w.program(comp_ch, rng.choice(COMP_PROGRAMS))
    use_pad = rng.random() < 0.4
    if use_pad:
        w.program(pad_ch, rng.choice(PAD_PROGRAMS))
    w.program(bass_ch, rng.choice(BASS_PROGRAMS))
    w.program(lead_ch, rng.choice(LEAD_PROGRAMS))
    w.program(DRUM_CHANNEL, rng.choice(KIT_PROGRAMS))
    comp_style = rng.choice(["block", "block", "arp", "strum", "offbeat", "sustain", "arp"])
    bass_style = rng.choice(["root", "rootfifth", "pulse", "walk", "sync"])
    level = rng.uniform(0.6, 1.0)

    # Drums, bar by bar.
    for bar in range(n_bars):
        sec = charts.section_of_bar(plan, bar)
        if not sec["drums"]:
            continue
        if bar == sec["start_bar"]:
            sec.setdefault("_pattern", rng.choice(patterns))
            if rng.random() < 0.6:
                crash = bar * bpb - 0.5 if v.get("offbeat_accents") and bar > 0 else bar * bpb
                w.note(DRUM_CHANNEL, tick_of(crash), 200, rng.choice([49, 57]), 100 * level)
        steps, pattern = sec["_pattern"]
        fill = bar == sec["start_bar"] + sec["bars"] - 1 and rng.random() < 0.35
        for beat, note, step in _drum_hits(v.get("feel"), pattern, steps, bpb, bar, sec["start_bar"]):
            if fill and beat - bar * bpb >= bpb - 1:
                continue
            if rng.random() < 0.04 or beat >= (sec["start_bar"] + sec["bars"]) * bpb:
                continue
            on_beat = abs(beat - round(beat)) < 1e-9
            if v.get("offbeat_accents"):  # the weight on the back beats and the off-beats
                accent = 1.0 if not on_beat or int(round(beat)) % bpb % 2 == 1 else 0.65
            else:
                accent = 1.0 if step % steps == 0 else 0.8
            w.note(DRUM_CHANNEL, tick_of(beat), 60, note, rng.uniform(70, 110) * accent * level)
        if fill:
            for k in range(4):
                w.note(DRUM_CHANNEL, tick_of(bar * bpb + bpb - 1 + k / 4.0), 60,
                       rng.choice([38, 41, 43, 45, 47, 48, 50]), rng.uniform(70, 105) * level)

    # Harmony, bass and melody, chord by chord.
    for start, dur, root, ctype, bass in plan["chords"]:
        if ctype == vocab.NO_CHORD:
            continue
        sec = charts.section_of_bar(plan, start // bpb)
        voicing = _voicing(rng, root, ctype, bass, rng.choice([48, 52, 55]), 79)
        t0 = tick_of(start)
        # An anticipated change sounds on the half beat before its bar line.
        t_first = tick_of(start - 0.5) if v.get("anticipate") and start > 0 and rng.random() < 0.6 else t0
        length = dur * beat_ticks
        vel = rng.uniform(55, 95) * level
        style = "sustain" if sec.get("sparse") else comp_style
        if style == "block" or style == "offbeat":
            for b in range(dur):
                frac = 0.5 if style == "offbeat" else 0.0
                if style == "block" and b % 2 == 1 and rng.random() < 0.5:
                    continue
                hit = t_first if b == 0 and frac == 0.0 else tick_of(start + b, frac)
                for p in voicing:
                    w.note(comp_ch, hit, int(beat_ticks * 0.8), p, vel * rng.uniform(0.85, 1.0))
        elif style == "arp":
            per_beat = subdiv
            seq = voicing + voicing[-2:0:-1]
            for k in range(dur * per_beat):
                hit = tick_of(start + k / per_beat)
                w.note(comp_ch, hit, int(beat_ticks / per_beat * 1.5), seq[k % len(seq)], vel)
        elif style == "strum":
            for b in range(0, dur, 1 if rng.random() < 0.5 else 2):
                for i, p in enumerate(voicing):
                    w.note(comp_ch, tick_of(start + b) + i * int(ticks_per_ms * 12),
                           int(beat_ticks * 0.9), p, vel)
        else:  # sustain
            for p in voicing:
                w.note(comp_ch, t_first, length - 20 + t0 - t_first, p, vel * 0.8)
        if use_pad:
            for p in _voicing(rng, root, ctype, bass, 60, 84):
                w.note(pad_ch, t0, length - 10, p, rng.uniform(35, 60) * level, jitter=False)
        if sec["bass"]:
            bass_pc = (root + bass) % 12
            low = 28 + ((bass_pc - 28) % 12)
            # Chord tones above the bass note (an inversion's bass is not the root).
            tones = sorted(low + ((pc - low) % 12) for pc in vocab.chord_pitch_classes(root, ctype))
            other_pc = (root + vocab.CHORD_TYPES[ctype][2]) % 12 if bass == 0 else root
            fifth = low + ((other_pc - low) % 12)
            bvel = rng.uniform(75, 105) * level
            if bass_style == "root":
                w.note(bass_ch, t_first, length - 30 + t0 - t_first, low, bvel)
            elif bass_style == "rootfifth":
                for b in range(0, dur, 2 if bpb != 3 else 1):
                    w.note(bass_ch, tick_of(start + b), beat_ticks * 2 - 30 if bpb != 3 else beat_ticks - 30,
                           low if (b // 2) % 2 == 0 or bpb == 3 and b % 3 == 0 else fifth, bvel)
            elif bass_style == "pulse":
                for k in range(dur * subdiv):
                    w.note(bass_ch, tick_of(start + k / subdiv), beat_ticks // subdiv - 20, low, bvel * (1.0 if k % subdiv == 0 else 0.8))
            elif bass_style == "walk":
                for b in range(dur):
                    p = low if b == 0 else rng.choice(tones + [low + 12])
                    w.note(bass_ch, tick_of(start + b), beat_ticks - 30, p, bvel)
            else:  # syncopated
                w.note(bass_ch, t_first, beat_ticks + beat_ticks // 2 + t0 - t_first, low, bvel)
                if dur >= 2:
                    w.note(bass_ch, tick_of(start + 1, 0.5), beat_ticks // 2, fifth, bvel * 0.9)
        if sec["melody"]:
            scale = charts.MINOR_SCALE if plan["minor"] else charts.MAJOR_SCALE
            chord_pcs = sorted(vocab.chord_pitch_classes(root, ctype))
            k = 0.0
            if v.get("sync_melody") and subdiv == 2:  # two-beat cells, mostly off the beat
                for cell_start in range(0, dur - 1, 2):
                    for onset, cell_len in rng.choice(SYNC_CELLS):
                        pc = rng.choice(chord_pcs) if rng.random() < 0.6 else (plan["key"] + rng.choice(scale)) % 12
                        p = 67 + ((pc - 67) % 12) + rng.choice([0, 0, 12])
                        w.note(lead_ch, tick_of(start + cell_start + onset), int(cell_len * beat_ticks * 0.9), p,
                               rng.uniform(55, 90) * level)
                k = dur
            while k < dur:
                step = rng.choice([0.5, 1.0, 1.0, 1.5, 2.0]) if subdiv == 2 else rng.choice([1 / 3, 2 / 3, 1.0])
                if rng.random() < 0.75:
                    pc = rng.choice(chord_pcs) if rng.random() < 0.7 else (plan["key"] + rng.choice(scale)) % 12
                    p = 67 + ((pc - 67) % 12) + rng.choice([0, 0, 12])
                    w.note(lead_ch, tick_of(start + k), int(step * beat_ticks * 0.9), p, rng.uniform(50, 85) * level)
                k += step

    if pickup:  # melody notes leading into the first downbeat
        first = next((c for c in plan["chords"] if c[3] != vocab.NO_CHORD), None)
        pcs = sorted(vocab.chord_pitch_classes(first[2], first[3])) if first else [plan["key"]]
        k = -float(pickup)
        while k < 0:
            step = rng.choice([0.5, 1.0]) if subdiv == 2 else 1.0 / 3.0
            step = min(step, -k)
            pc = rng.choice(pcs)
            w.note(lead_ch, tick_of(k), int(step * beat_ticks * 0.9), 67 + ((pc - 67) % 12), rng.uniform(60, 90) * level)
            k += step

    midi = mido.MidiFile(type=1, ticks_per_beat=PPQ)
    midi.tracks.append(meta)
    midi.tracks.extend(w.tracks())
    midi.save(path)

    # The pickup's beats are labelled from its first note, numbered as the
    # last beats of a bar; every later beat moves by the bar that holds it.
    beats = [((lead_in - pickup + k) * beat_ticks, bpb - pickup + k + 1, bpb) for k in range(pickup)]
    beats += [((bar * bpb + b + lead_in) * beat_ticks, b + 1, bpb) for bar in range(n_bars) for b in range(bpb)]
    chords = [((s + lead_in) * beat_ticks, (s + d + lead_in) * beat_ticks, r, t, bs) for s, d, r, t, bs in plan["chords"]]
    return {"beats": beats, "chords": chords, "meter": meter, "swing": round(swing, 3),
            "jitter_ms": jitter_ms, "comp": comp_style, "bass_style": bass_style,
            "tempo_start": round(plan["bar_bpm"][0], 2), "tempo_mean": round(mean_bpm, 2),
            "end_tick": (n_bars * bpb + lead_in) * beat_ticks, "variety": v,
            "steady": bool(v.get("steady"))}
