"""Song generators: the notes they write agree with the labels they give."""

import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

try:
    import mido
except ImportError:
    mido = None

from trainkit import vocab  # noqa: E402


def note_ons(midi, channels, skip_tracks=""):
    """(tick, pitch) of every sounding note on the given channels."""
    out = []
    for track in midi.tracks:
        if skip_tracks and track.name.startswith(skip_tracks):
            continue
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.velocity > 0 and msg.channel in channels:
                out.append((tick, msg.note))
    return out


def sounding_pitch_classes(midi, channels, lo_tick, hi_tick, skip_tracks=""):
    return {p % 12 for t, p in note_ons(midi, channels, skip_tracks) if lo_tick <= t < hi_tick}


@unittest.skipIf(mido is None or shutil.which("mma") is None, "needs mido and the accompaniment generator")
class ChartSymbols(unittest.TestCase):
    def test_every_chord_type_sounds_its_pitch_classes(self):
        from trainkit import mmagen
        with tempfile.TemporaryDirectory() as tmp:
            lines = ["Time 4", "Groove Ballad", "AllTracks Walk Off"]
            chords = [(r, t, 0) for r, t in zip(range(0, 13 * 5, 5), vocab.TYPE_NAMES)] + [(4, "maj", 4), (2, "min7", 10)]
            for bar, (r, t, bass) in enumerate(chords):
                lines.append("%d %s" % (bar + 1, vocab.mma_symbol(r % 12, t, bass)))
            chart = os.path.join(tmp, "c.mma")
            with open(chart, "w") as f:
                f.write("\n".join(lines) + "\n")
            mmagen.run_mma(chart, os.path.join(tmp, "c.mid"))
            midi = mido.MidiFile(os.path.join(tmp, "c.mid"))
        for bar, (r, t, bass) in enumerate(chords):
            # The generator builds its bass patterns on a slash note (fifths of the bass note).
            got = sounding_pitch_classes(midi, set(range(16)) - {9}, bar * 768, (bar + 1) * 768,
                                         skip_tracks="Bass" if bass else "")
            self.assertEqual(got, vocab.chord_pitch_classes(r % 12, t), vocab.label(r % 12, t, bass))

    def test_catalogue_meters(self):
        from trainkit import mmagen
        cat = mmagen.groove_catalogue()
        meters = {g["meter"] for g in cat}
        self.assertTrue({"4/4", "3/4", "6/8"} <= meters)
        self.assertFalse([g for g in cat if "intro" in g["name"].lower() or "end" in g["name"].lower()])


@unittest.skipIf(mido is None, "needs mido")
class ProceduralSongs(unittest.TestCase):
    def test_harmony_and_beats_follow_the_plan(self):
        from trainkit import procgen
        with tempfile.TemporaryDirectory() as tmp:
            for seed, meter in enumerate(["4/4", "3/4", "2/4", "6/8"]):
                path = os.path.join(tmp, "p.mid")
                desc = procgen.generate(random.Random(seed), meter, 12, path)
                midi = mido.MidiFile(path)
                bpb = {"4/4": 4, "3/4": 3, "2/4": 2, "6/8": 2}[meter]
                self.assertEqual(len(desc["beats"]), 12 * bpb)
                self.assertEqual([b[1] for b in desc["beats"][:bpb + 1]], list(range(1, bpb + 1)) + [1])
                margin = midi.ticks_per_beat // 2  # humanised onsets may lead a chord change
                for start, end, root, ctype, _ in desc["chords"]:
                    # Comping, pad and bass channels play chord tones only; the melody may pass.
                    got = sounding_pitch_classes(midi, {0, 1, 2}, start + margin, end - margin)
                    if ctype == vocab.NO_CHORD:
                        self.assertEqual(got, set(), (meter, start))
                    else:
                        self.assertLessEqual(got, vocab.chord_pitch_classes(root, ctype), (meter, start, ctype))


@unittest.skipIf(mido is None, "needs mido")
class VariedSongs(unittest.TestCase):
    PLAIN = {"feel": "plain", "anticipate": False, "sync_melody": False, "pickup": 0, "offbeat_accents": False,
             "sparse_intro": False, "rubato": False, "steady": False}

    def generate(self, meter, seed, **variety):
        from trainkit import procgen
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "v.mid")
            opts = {"no_drums_rate": 0.0, "no_harmony_rate": 0.0}
            desc = procgen.generate(random.Random(seed), meter, 12, path, options=opts, variety=dict(self.PLAIN, **variety))
            return desc, mido.MidiFile(path)

    def test_drum_feels_change_the_drums_not_the_beats(self):
        from trainkit import procgen
        pattern = {36: [0, 8], 38: [4, 12], 42: [0, 2, 4, 6, 8, 10, 12, 14]}  # a 4/4 rock groove in 16ths
        plain = procgen._drum_hits("plain", pattern, 4, 4, 5, 4)
        self.assertEqual(sorted(b for b, n, _ in plain if n == 38), [21.0, 23.0])  # back beats 2 and 4
        # Half time: the groove over two bars, snare on 3 only; nothing in the section's odd bars.
        self.assertEqual(sorted(b for b, n, _ in procgen._drum_hits("half", pattern, 4, 4, 4, 4) if n == 38), [18.0, 22.0])
        self.assertEqual(procgen._drum_hits("half", pattern, 4, 4, 5, 4), [])
        # Double time: the groove twice in the bar, snare on every off-beat of the pulse.
        double = procgen._drum_hits("double", pattern, 4, 4, 5, 4)
        self.assertEqual(sorted(b for b, n, _ in double if n == 38), [20.5, 21.5, 22.5, 23.5])
        self.assertEqual(len(double), 2 * len(plain))
        for feel in ("plain", "half", "double", "shuffle"):
            desc, midi = self.generate("4/4", 3, feel=feel)
            self.assertEqual([b[0] for b in desc["beats"]], [i * midi.ticks_per_beat for i in range(48)], feel)

    def test_pickup_beats_lead_into_the_first_bar(self):
        for meter, pickup in (("4/4", 3), ("3/4", 2), ("6/8", 1)):
            desc, midi = self.generate(meter, 4, pickup=pickup, anticipate=True, sync_melody=True, sparse_intro=True)
            bpb = {"4/4": 4, "3/4": 3, "6/8": 2}[meter]
            numbers = [b[1] for b in desc["beats"]]
            self.assertEqual(numbers[:pickup + 1], list(range(bpb - pickup + 1, bpb + 1)) + [1], meter)
            self.assertEqual(len(numbers), pickup + 12 * bpb)
            first_beat = desc["beats"][0][0]
            ons = sorted(t for t, _ in note_ons(midi, set(range(16))))
            # The pickup's first note sounds on the first labelled beat (up to the humanisation) ...
            self.assertLess(abs(ons[0] - first_beat), midi.ticks_per_beat // 4, meter)
            # ... and the chords start at the first downbeat.
            self.assertEqual(min(c[0] for c in desc["chords"]), desc["beats"][pickup][0], meter)

    def test_harmony_still_follows_the_chords(self):
        for seed, meter in enumerate(["4/4", "3/4", "6/8"]):
            desc, midi = self.generate(meter, seed, feel="double", anticipate=True, pickup=1, rubato=True)
            margin = midi.ticks_per_beat * (3 if meter == "6/8" else 2) // 2  # anticipations lead by half a beat
            for start, end, root, ctype, _ in desc["chords"]:
                if ctype != vocab.NO_CHORD and end - start > 2 * margin:
                    got = sounding_pitch_classes(midi, {0, 1, 2}, start + margin, end - margin)
                    self.assertLessEqual(got, vocab.chord_pitch_classes(root, ctype), (meter, start, ctype))


class StyleTempo(unittest.TestCase):
    def test_groove_classes_and_family_ranges(self):
        from trainkit import mmagen, procgen
        eighths = (4, {36: [0, 8], 38: [4, 12], 42: [0, 2, 4, 6, 8, 10, 12, 14]})
        cases = [("4/4", eighths, "eighths"),
                 ("4/4", (4, {36: [0, 3, 8, 10], 38: [4, 12], 42: list(range(16))}), "sixteenths"),
                 ("4/4", (4, {36: [0, 8], 37: [4, 12], 42: [0, 4, 8, 12]}), "quarters"),
                 ("4/4", (4, {36: [0], 38: [8], 42: [0, 2, 4, 6, 8, 10, 12, 14]}), "half"),
                 ("3/4", (2, {36: [0], 38: [2, 4], 42: [0, 1, 2, 3, 4, 5]}), "eighths"),
                 ("2/4", (2, {36: [0, 2], 38: [1, 3]}), "march"),
                 ("6/8", (3, {36: [0], 38: [3], 42: [0, 1, 2, 3, 4, 5]}), None)]
        for meter, pattern, kind in cases:
            self.assertEqual(procgen.groove_class(meter, pattern), kind, (meter, pattern))
        family = lambda name, meter="4/4": {"family": "lib/" + name, "meter": meter}
        for name, meter, want in (("slowswing", "4/4", (56.0, 92.0)), ("fastwaltz", "3/4", (160.0, 212.0)),
                                  ("ballad128", "4/4", (50.0, 84.0)), ("showtune", "4/4", (70.0, 170.0)),
                                  ("jazzwaltz", "6/8", (55.0, 110.0))):
            self.assertEqual(mmagen.style_bpm_range(family(name, meter)), want, name)

    @unittest.skipIf(mido is None, "needs mido")
    def test_plain_songs_keep_to_their_groove_range(self):
        from trainkit import procgen
        plain = dict(VariedSongs.PLAIN, steady=False)
        seen = set()
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "s.mid")
            for seed in range(12):
                procgen.generate(random.Random(seed), "4/4", 8, path, options={"no_drums_rate": 0.0},
                                 variety=plain, style_tempo=True)
                midi = mido.MidiFile(path)
                drums = [p for _, p in note_ons(midi, {procgen.DRUM_CHANNEL})]
                hats = [p for p in drums if p in (42, 46, 51, 54, 70, 44)]
                snares = [p for p in drums if p in (37, 38, 39)]
                tempi = [mido.tempo2bpm(m.tempo) for tr in midi.tracks for m in tr if m.type == "set_tempo"]
                per_beat = len(hats) / (8 * 4.0)  # the odd dropped hit aside
                kind = "sixteenths" if per_beat > 2.5 else "eighths" if per_beat > 1.3 else None
                if len(snares) < 12:  # one back beat a bar: the half-time pattern
                    kind = "half"
                if kind is None:
                    continue
                seen.add(kind)
                lo, hi = procgen.GROOVE_BPM[kind]
                self.assertTrue(lo <= min(tempi) and max(tempi) <= hi, (seed, kind, min(tempi), max(tempi)))
        self.assertTrue({"sixteenths", "eighths"} <= seen, seen)


@unittest.skipIf(mido is None, "needs mido")
class ComposedSongs(unittest.TestCase):
    def test_beats_chords_and_tempo_of_every_arrangement(self):
        from trainkit import composed, truth
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "c.mid")
            for song_id, tune, style, bpm in composed.song_list():
                desc = composed.generate(random.Random(1), tune, style, bpm, path)
                midi = mido.MidiFile(path)
                unit = 1.5 if desc["meter"] == "12/8" else 1.0
                tempo_map = truth.TempoMap.from_midi(midi)
                times = [tempo_map.seconds_at(b[0]) for b in desc["beats"]]
                gaps = [b - a for a, b in zip(times, times[1:])]
                self.assertTrue(all(abs(g - 60.0 / bpm) < 1e-6 for g in gaps), song_id)
                bpb = desc["beats"][-1][2]
                downbeats = [b[0] for b in desc["beats"] if b[1] == 1]
                self.assertEqual(downbeats[0], min(c[0] for c in desc["chords"]), song_id)
                self.assertEqual(downbeats[1] - downbeats[0], int(bpb * unit * midi.ticks_per_beat), song_id)
                for start, end, root, ctype, _ in desc["chords"]:
                    # The piano plays chord tones only (the bass may approach the next root).
                    got = sounding_pitch_classes(midi, {0}, start + 30, end - 30)
                    self.assertLessEqual(got, vocab.chord_pitch_classes(root, ctype), (song_id, start))


@unittest.skipIf(mido is None, "needs mido")
class ClickSongs(unittest.TestCase):
    def test_every_beat_clicks_and_the_bar_starts_with_the_accent(self):
        from trainkit import clicks, procgen, truth
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "k.mid")
            for seed, kind in enumerate(["alone", "under", "countin"] * 4):
                desc = clicks.generate(random.Random(seed), 6, path, kind=kind)
                midi = mido.MidiFile(path)
                bpb = desc["beats"][-1][2]
                where, accent, plain = desc["click"]
                click_ch = {procgen.DRUM_CHANNEL} if where == "drum" else {4}
                beat_ticks = desc["beats"][1][0] - desc["beats"][0][0]
                hits = sorted(note_ons(midi, click_ch))
                click_bars = desc["count_in_bars"] if kind == "countin" else 6
                # One click on every beat of the clicked bars, exactly on the grid.
                self.assertEqual([t for t, _ in hits], [b[0] for b in desc["beats"][:click_bars * bpb]], (seed, kind))
                velocity = {}
                for track in midi.tracks:
                    tick = 0
                    for msg in track:
                        tick += msg.time
                        if msg.type == "note_on" and msg.velocity and msg.channel in click_ch:
                            velocity[tick] = msg.velocity
                for (tick, number, _), (_, pitch) in zip(desc["beats"], hits):
                    self.assertEqual(pitch, accent if number == 1 else plain)
                    if number != 1:
                        self.assertGreater(velocity[tick - (number - 1) * beat_ticks], velocity[tick])
                tempo_map = truth.TempoMap.from_midi(midi)
                seconds = [tempo_map.seconds_at(b[0]) for b in desc["beats"]]
                self.assertTrue(60.0 <= 60.0 / (seconds[1] - seconds[0]) <= 200.0)
                music = sounding_pitch_classes(midi, {0, 2}, 0, desc["end_tick"])
                self.assertEqual(bool(music), kind != "alone", (seed, kind))
                # The count-in is labelled "N"; the music's chords follow it.
                if music:
                    self.assertEqual(min(c[0] for c in desc["chords"] if c[3] != vocab.NO_CHORD),
                                     desc["count_in_bars"] * bpb * beat_ticks)


@unittest.skipIf(mido is None or shutil.which("fluidsynth") is None or not os.path.exists("/usr/share/sounds/sf2/TimGM6mb.sf2"),
                 "needs mido, the synthesiser and a soundfont")
class DetunedRender(unittest.TestCase):
    def test_labels_follow_a_detuned_render(self):
        import check_alignment
        from trainkit import procgen, render, truth
        with tempfile.TemporaryDirectory() as tmp:
            midi_path, wav = os.path.join(tmp, "p.mid"), os.path.join(tmp, "p.wav")
            opts = {"no_drums_rate": 0.0, "no_harmony_rate": 0.0, "tempo_change_rate": 0.0}
            rng = random.Random(5)
            desc = procgen.generate(rng, "4/4", 12, midi_path, options=opts)
            settings = render.random_render_settings(rng)
            settings.update(detune_cents=-50.0, out_rate=48000, mono=False, noise_db=None, reverb=False)
            duration, factor = render.render(midi_path, wav, "/usr/share/sounds/sf2/TimGM6mb.sf2", settings, 1)
            tempo_map = truth.TempoMap.from_midi(mido.MidiFile(midi_path))
            rec = truth.to_seconds(desc, tempo_map, factor, duration)
            # -50 cents plays slower by 2^(50/1200): the labels stretch with it ...
            self.assertAlmostEqual(rec["beats"][8]["time"], tempo_map.seconds_at(desc["beats"][8][0]) * 2 ** (50 / 1200), places=5)
            # ... and still sit on the onsets of the audio.
            lag = check_alignment.best_lag(check_alignment.onset_strength(wav), [b["time"] for b in rec["beats"]])
            self.assertLessEqual(abs(lag), 0.03)


if __name__ == "__main__":
    unittest.main()
