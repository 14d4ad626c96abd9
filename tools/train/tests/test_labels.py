"""Labels and targets: tick timing, chord and beat targets, decoder-side scores."""

import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from trainkit import scoring, targets, truth, vocab  # noqa: E402


class TempoMapAndTruth(unittest.TestCase):
    def test_seconds_follow_tempo_changes(self):
        # 120 BPM for 2 quarters, then 60 BPM.
        tm = truth.TempoMap(480, [(0, 500000), (960, 1000000)])
        for tick, sec in [(0, 0.0), (480, 0.5), (960, 1.0), (1440, 2.0), (1200, 1.5)]:
            self.assertAlmostEqual(tm.seconds_at(tick), sec)
        # No tempo at tick 0 means the MIDI default of 120 BPM there.
        self.assertAlmostEqual(truth.TempoMap(480, [(960, 1000000)]).seconds_at(1440), 2.0)

    def test_segments_cover_the_song_and_scale_with_detuning(self):
        tm = truth.TempoMap(480, [(0, 500000)])
        desc = {"beats": [(i * 480, i % 4 + 1, 4) for i in range(8)],
                "chords": [(480, 1440, 0, "maj", 0), (1440, 1920, 0, "maj", 0), (2400, 2880, 9, "min7", 3)]}
        rec = truth.to_seconds(desc, tm, 2.0, 2.0)  # rendered twice as fast
        self.assertEqual([b["time"] for b in rec["beats"]], [0.0, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75])
        self.assertEqual([(c["start"], c["end"], c["label"]) for c in rec["chords"]],
                         [(0.0, 0.25, "N"), (0.25, 1.0, "C:maj"), (1.0, 1.25, "N"),
                          (1.25, 1.5, "A:min7/b3"), (1.5, 2.0, "N")])


class ChordTargets(unittest.TestCase):
    def test_templates(self):
        cases = [  # root, type, root half, chord half (non-zero pitch classes with values)
            (0, "maj", {0: 1.0, 4: 0.5, 7: 0.5}, {0, 4, 7}),
            (9, "min7", {9: 1.0, 0: 0.5, 4: 0.5, 7: 0.5}, {9, 0, 4, 7}),
            (11, "hdim7", {11: 1.0, 2: 0.5, 5: 0.5, 9: 0.5}, {11, 2, 5, 9}),
            (1, "aug", {1: 1.0, 5: 0.5, 9: 0.5}, {1, 5, 9}),
        ]
        for root, ctype, root_half, chord_half in cases:
            t = vocab.chord_target(root, ctype)
            self.assertEqual({i: float(v) for i, v in enumerate(t[:12]) if v}, root_half, (root, ctype))
            self.assertEqual({i for i, v in enumerate(t[12:]) if v}, chord_half, (root, ctype))
            self.assertTrue(np.all(t[12:][list(chord_half)] == 1.0))
        np.testing.assert_array_equal(vocab.chord_target(-1, "N"), np.ones(24))

    def test_frame_targets_take_the_chord_at_the_frame_centre(self):
        rec = {"chords": [{"start": 0.0, "end": 0.25, "root": 0, "type": "maj"},
                          {"start": 0.25, "end": 10.0, "root": 7, "type": "7"}]}
        y = targets.chord_targets(rec, 120)
        # Frame 2 is at 0.19992 s, frame 3 at 0.29989 s; frames past 10 s are "N".
        np.testing.assert_array_equal(y[2], vocab.chord_target(0, "maj"))
        np.testing.assert_array_equal(y[3], vocab.chord_target(7, "7"))
        np.testing.assert_array_equal(y[101], np.ones(24))

    def test_transposition_moves_input_and_targets_together(self):
        x = np.arange(2 * 180, dtype=np.float32).reshape(2, 180)
        up = targets.transpose_chord_input(x, 2)
        np.testing.assert_array_equal(up[:, 6:], x[:, :-6])
        self.assertTrue(np.all(up[:, :6] == targets.SILENT_VALUE))
        down = targets.transpose_chord_input(x, -1)
        np.testing.assert_array_equal(down[:, :-3], x[:, 3:])
        self.assertTrue(np.all(down[:, -3:] == targets.SILENT_VALUE))
        np.testing.assert_array_equal(vocab.rotate_target(vocab.chord_target(0, "maj"), 2), vocab.chord_target(2, "maj"))

    def test_silent_rows(self):
        x = np.full((3, 180), -7.0, dtype=np.float32)
        x[1, 5] = -3.0
        np.testing.assert_array_equal(targets.sounding_frames(x), [False, True, False])


class BeatTargets(unittest.TestCase):
    def test_classes_widening_and_rows_summing_to_one(self):
        rec = {"beats": [{"time": 0.1, "beat_in_bar": 1}, {"time": 0.504, "beat_in_bar": 2},
                         {"time": 0.996, "beat_in_bar": 3}]}
        y = targets.beat_targets(rec, 100, widen=1, widen_value=0.5)
        np.testing.assert_allclose(y.sum(axis=1), 1.0)
        np.testing.assert_array_equal(y[10], [0, 1, 0])
        np.testing.assert_array_equal(y[9], [0, 0.5, 0.5])
        np.testing.assert_array_equal(y[50], [1, 0, 0])
        np.testing.assert_array_equal(y[51], [0.5, 0, 0.5])
        np.testing.assert_array_equal(y[99], [0.5, 0, 0.5])  # the beat's own frame 100 lies past the end
        np.testing.assert_array_equal(y[30], [0, 0, 1])

    def test_no_widening(self):
        rec = {"beats": [{"time": 0.02, "beat_in_bar": 1}]}
        y = targets.beat_targets(rec, 5, widen=0)
        np.testing.assert_array_equal(y[:, 1], [0, 0, 1, 0, 0])

    def test_tempo_stretch_moves_beats_with_the_features(self):
        # An onset spike at every labelled beat: after stretching, each beat
        # target must still sit on its spike.
        beats = [{"time": 0.37 + 0.5 * i, "beat_in_bar": 1 + i % 4} for i in range(20)]
        x = np.zeros((1000, 2), dtype=np.float32)
        for b in beats:
            x[int(round(b["time"] / targets.BEAT_HOP_S)), 0] = 1.0
        x[:, 1] = np.arange(1000)
        rec = {"beats": beats}
        same_x, same_y = targets.stretched_beat_crop(x, rec, 100, 1.0, 300)
        np.testing.assert_array_equal(same_x, x[100:400])
        np.testing.assert_array_equal(same_y, targets.beat_targets(rec, 1000)[100:400])
        for rate, start in [(1.25, 110.0), (0.8, 37.5), (1.2, 700.0)]:
            sx, sy = targets.stretched_beat_crop(x, rec, start, rate, 300)
            self.assertEqual(len(sx), min(300, int((999 - start) / rate) + 1))
            np.testing.assert_allclose(sx[:, 1], start + np.arange(len(sx)) * rate, rtol=1e-6)
            on_beat = np.flatnonzero(sy[:, :2].max(axis=1) == 1.0)
            self.assertGreaterEqual(len(on_beat), int(len(sx) * rate / 50) - 1)
            for f in on_beat:
                self.assertGreater(sx[max(0, f - 1):f + 2, 0].max(), 0.1, (rate, f))
            np.testing.assert_allclose(sy.sum(axis=1), 1.0)

    def test_offbeat_weights_sit_halfway_between_beats(self):
        beats = [{"time": t, "beat_in_bar": 1} for t in (0.30, 0.80, 1.30, 2.30)]
        rec = {"beats": beats}
        np.testing.assert_array_equal(targets.offbeat_weights(rec, 300, 1.0), np.ones(300))
        w = targets.offbeat_weights(rec, 300, 4.0)
        # halfway frames 55, 105, 180 (the gap of two beats counts as one) and one frame either side
        self.assertEqual(sorted(np.flatnonzero(w == 4.0)), [54, 55, 56, 104, 105, 106, 179, 180, 181])
        self.assertTrue(np.all(w[w != 4.0] == 1.0))
        # a crop played faster keeps the weights halfway between its moved beats
        moved = targets.moved_beats(rec, 20.0, 1.25)
        wm = targets.offbeat_weights(moved, 200, 4.0)
        self.assertIn(int(round((55 - 20) / 1.25)), np.flatnonzero(wm == 4.0))
        self.assertEqual(len(targets.offbeat_weights(rec, 100, 4.0)), 100)  # beyond the crop: cut off
        both = targets.offbeat_weights(rec, 300, 4.0, beat_weight=2.0)
        self.assertEqual(sorted(np.flatnonzero(both == 2.0)), [29, 30, 31, 79, 80, 81, 129, 130, 131, 229, 230, 231])
        np.testing.assert_array_equal(both == 4.0, w == 4.0)


class DecoderScores(unittest.TestCase):
    def test_emissions_match_the_decoder(self):
        # Chord half C, E, G and a zero root half: C:maj scores 0.42 and "N" 0.168.
        states, ct, rt = scoring.vocabulary(vocab.TYPE_NAMES)
        self.assertEqual(len(states), 157)
        out = np.zeros((1, 24))
        out[0, 12 + 0] = out[0, 12 + 4] = out[0, 12 + 7] = 1.0
        e = scoring.emissions(out, ct, rt)[0]
        self.assertAlmostEqual(e[states.index((0, "maj"))], 0.42)
        self.assertAlmostEqual(e[-1], 0.168)

    def test_perfect_targets_decode_to_their_own_chord(self):
        labels = [(r, t) for t in vocab.TYPE_NAMES for r in range(12)] + [(-1, "N")]
        outputs = np.array([vocab.chord_target(r, t) for r, t in labels])
        scores = scoring.chord_frame_scores(outputs, labels)
        self.assertEqual(scores["extended"], 1.0)
        self.assertEqual(scores["majmin"], 1.0)


if __name__ == "__main__":
    unittest.main()
