"""Metronome and count-in songs: steady clicks with an accented first beat.

A click track is the plainest statement of a tempo and a meter there is, and
the one a beat tracker must never get wrong: every click is a beat, the
louder, brighter one starts the bar.  Three kinds:

- "alone": clicks only, the whole song;
- "under": clicks through the whole song, quiet music (sustained or lightly
  comped chords, sometimes a bass) entering after a count-in of 0-2 bars;
- "countin": one or two bars of clicks, then the music alone (no drums), as
  a recording that starts from its count-in.

Tempo is fixed (log-uniform over 60-200 BPM), so the render is not detuned
(`steady`).  The clicks sit exactly on the grid; the music is humanised.
"""

import math

import mido

from . import charts, procgen, vocab

KIND_WEIGHTS = [("alone", 0.35), ("under", 0.45), ("countin", 0.2)]
METER_WEIGHTS = [("4/4", 0.6), ("3/4", 0.25), ("2/4", 0.15)]
BPM_RANGE = (60.0, 200.0)

# (channel kind, accented note, plain note): the accent is the brighter sound.
# Percussion notes play on the drum channel; pitched clicks on a melodic one.
CLICK_SOUNDS = [
    ("drum", 76, 77),    # high / low wood block
    ("drum", 76, 76),
    ("drum", 75, 75),    # claves
    ("drum", 56, 56),    # cowbell
    ("drum", 37, 37),    # side stick
    ("drum", 81, 80),    # open / muted triangle
    ("pitched", 96, 89),
    ("pitched", 84, 79),
]
PITCHED_PROGRAMS = [115, 13, 9, 11, 12, 79, 80]  # woodblock, xylophone, glockenspiel, vibraphone, marimba, and
# ocarina and square lead for the beeps of a sequencer's metronome
MUSIC_PROGRAMS = [0, 4, 5, 48, 49, 50, 88, 89, 19, 24]


def generate(rng, n_bars, path, kind=None, meter=None, bpm=None, sound=None):
    """Writes one click song to path; returns the tick description.

    kind, meter, bpm and sound (an entry of CLICK_SOUNDS) are drawn when not given.
    """
    kind = kind or charts.pick_weighted(rng, KIND_WEIGHTS)
    meter = meter or charts.pick_weighted(rng, METER_WEIGHTS)
    bpb, unit = charts.METERS[meter]
    if bpm is None:
        bpm = math.exp(rng.uniform(math.log(BPM_RANGE[0]), math.log(BPM_RANGE[1])))
        if rng.random() < 0.5:
            bpm = float(round(bpm))  # the whole numbers a click is usually set to
    beat_ticks = int(procgen.PPQ * unit)
    count_in = {"alone": n_bars, "under": rng.choice([0, 1, 2]), "countin": rng.choice([1, 2])}[kind]
    count_in = min(count_in, n_bars)
    click_bars = count_in if kind == "countin" else n_bars

    ticks_per_ms = procgen.PPQ * bpm * unit / 60000.0
    w = procgen._Writer(rng, rng.choice([0, 5, 10]) * ticks_per_ms)
    meta = mido.MidiTrack()
    meta.append(mido.MetaMessage("time_signature", numerator=bpb, denominator=4, time=0))
    meta.append(mido.MetaMessage("set_tempo", tempo=int(round(60e6 / (bpm * unit))), time=0))

    where, accent_note, plain_note = sound or rng.choice(CLICK_SOUNDS)
    channel = procgen.DRUM_CHANNEL if where == "drum" else 4
    if where == "drum":
        w.program(channel, 0)
    else:
        w.program(channel, rng.choice(PITCHED_PROGRAMS))
    plain_velocity = rng.uniform(55, 85)
    accent_velocity = min(127.0, plain_velocity * rng.uniform(1.25, 1.6))
    for bar in range(click_bars):
        for b in range(bpb):
            first = b == 0
            w.note(channel, (bar * bpb + b) * beat_ticks, 40, accent_note if first else plain_note,
                   accent_velocity if first else plain_velocity, jitter=False)

    chords = []
    if kind == "alone":
        chords.append((0, n_bars * bpb * beat_ticks, -1, vocab.NO_CHORD, 0))
    else:
        music_bars = n_bars - count_in
        if count_in:
            chords.append((0, count_in * bpb * beat_ticks, -1, vocab.NO_CHORD, 0))
        plan = charts.make_plan(rng, bpb, max(1, music_bars), bpm_range=(bpm, bpm),
                                options={"no_harmony_rate": 0.0, "tempo_change_rate": 0.0, "drift": 0.0})
        level = rng.uniform(0.3, 0.55) if kind == "under" else rng.uniform(0.6, 0.9)
        music_ch, bass_ch = 0, 2
        w.program(music_ch, rng.choice(MUSIC_PROGRAMS))
        w.program(bass_ch, rng.choice(procgen.BASS_PROGRAMS))
        with_bass = rng.random() < 0.5
        comp_every = rng.choice([0, 1, 2])  # 0: sustained chords; else a stroke every 1 or 2 beats
        offset = count_in * bpb
        for start, dur, root, ctype, bass in plan["chords"]:
            if start >= music_bars * bpb:
                break
            dur = min(dur, music_bars * bpb - start)
            t0 = (start + offset) * beat_ticks
            if ctype == vocab.NO_CHORD:
                chords.append((t0, t0 + dur * beat_ticks, -1, ctype, 0))
                continue
            chords.append((t0, t0 + dur * beat_ticks, root, ctype, bass))
            voicing = procgen._voicing(rng, root, ctype, bass, rng.choice([48, 52, 55]), 79)
            strokes = [0] if comp_every == 0 else list(range(0, dur, comp_every))
            for s in strokes:
                length = dur * beat_ticks - 20 if comp_every == 0 else comp_every * beat_ticks - 20
                for p in voicing:
                    w.note(music_ch, t0 + s * beat_ticks, length, p, rng.uniform(50, 80) * level)
            if with_bass:
                low = 28 + (((root + bass) % 12 - 28) % 12)
                w.note(bass_ch, t0, dur * beat_ticks - 30, low, rng.uniform(70, 95) * level)

    midi = mido.MidiFile(type=1, ticks_per_beat=procgen.PPQ)
    midi.tracks.append(meta)
    midi.tracks.extend(w.tracks())
    midi.save(path)
    beats = [((bar * bpb + b) * beat_ticks, b + 1, bpb) for bar in range(n_bars) for b in range(bpb)]
    return {"beats": beats, "chords": chords, "meter": meter, "kind": kind, "count_in_bars": count_in,
            "tempo_start": round(bpm, 2), "tempo_mean": round(bpm, 2), "click": [where, accent_note, plain_note],
            "end_tick": n_bars * bpb * beat_ticks, "steady": True}
