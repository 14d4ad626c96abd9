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


def sounding_pitch_classes(midi, channels, lo_tick, hi_tick, skip_tracks=""):
    out = set()
    for track in midi.tracks:
        if skip_tracks and track.name.startswith(skip_tracks):
            continue
        tick = 0
        for msg in track:
            tick += msg.time
            if msg.type == "note_on" and msg.velocity > 0 and msg.channel in channels and lo_tick <= tick < hi_tick:
                out.add(msg.note % 12)
    return out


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
