"""Engine predictions: the analysis tool's JSON becomes beat and chord label files."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import scipy.io.wavfile as wavfile

try:
    import mir_eval
except ImportError:
    mir_eval = None

EVAL = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A stand-in for the analysis tool: chords depend on the vocabulary asked for.
FAKE_TOOL = """
import json, sys
vocab, audio, out = sys.argv[1:4]
chord = "C:maj7" if vocab == "extended" else "C:maj"
json.dump({"beats": BEATS,
           "chords": [{"start": 0.0, "label": "N"}, {"start": 0.4, "label": chord}]}, open(out, "w"))
"""


TRACKED = '[{"time": 0.5, "beat_in_bar": 1}, {"time": 1.0, "beat_in_bar": 2}]'


class EnginePredictions(unittest.TestCase):
    def run_tool(self, root, beats):
        songs = os.path.join(root, "songs")
        os.makedirs(songs, exist_ok=True)
        wavfile.write(os.path.join(songs, "s.wav"), 8000, np.zeros(8000 * 2, np.int16))
        with open(os.path.join(root, "tool.py"), "w") as f:
            f.write(FAKE_TOOL.replace("BEATS", beats))
        tool = "%s %s {vocab} {audio} {out}" % (sys.executable, os.path.join(root, "tool.py"))
        res = subprocess.run([sys.executable, os.path.join(EVAL, "predict.py"), "engines", "--songs", songs,
                              "--pred", os.path.join(root, "pred"), "--tool", tool],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(res.returncode, 0, res.stdout)
        return os.path.join(root, "pred", "engines", "s")

    def test_chords_alone_write_no_beat_file(self):
        with tempfile.TemporaryDirectory() as root:
            out = self.run_tool(root, "[]")
            self.assertFalse(os.path.exists(out + ".beats"))
            self.assertTrue(os.path.exists(out + ".majmin.lab"))

    def test_tool_output_becomes_label_files(self):
        with tempfile.TemporaryDirectory() as root:
            out = self.run_tool(root, TRACKED)
            with open(out + ".beats") as f:
                self.assertEqual(f.read(), "0.500000\t1\n1.000000\t2\n")
            # Each chord lasts until the next one, the last until the end of the audio (2 s).
            with open(out + ".extended.lab") as f:
                self.assertEqual(f.read(), "0.000000\t0.400000\tN\n0.400000\t2.000000\tC:maj7\n")
            with open(out + ".majmin.lab") as f:
                self.assertEqual(f.read(), "0.000000\t0.400000\tN\n0.400000\t2.000000\tC:maj\n")


@unittest.skipIf(mir_eval is None, "needs mir_eval")
class Ceiling(unittest.TestCase):
    """The best grid the program's tracker call can give, per kind of song."""

    def test_reachable_grids(self):
        sys.path.insert(0, EVAL)
        from predict import reachable_grid

        def steady(bpm):
            return np.arange(64) * 60.0 / bpm + 0.3

        # 100 BPM with a stretch of 6 beats at 50 BPM: better followed at its
        # own tempo, losing those 6, than at twice the tempo throughout.
        slow_stretch = np.cumsum(np.r_[0.3, np.where((np.arange(63) >= 20) & (np.arange(63) < 26), 1.2, 0.6)])
        cases = [  # (what, beat times, beats per bar, beat F, downbeat F)
            ("4/4", steady(120), 4, 1.0, 1.0),
            ("3/4", steady(120), 3, 1.0, 1.0),
            ("bars of two: every other downbeat", steady(120), 2, 1.0, 2 / 3),
            ("50 BPM: followed at 100", steady(50), 4, 2 / 3, 2 / 3),
            ("250 BPM: every other beat, bars of two", steady(250), 4, 2 / 3, 2 / 3),
            ("a slow stretch is lost", slow_stretch, 4, 58 / 64, 15 / 16),
        ]
        for what, times, bpb, beat_f, downbeat_f in cases:
            numbers = np.arange(64) % bpb + 1
            beats, est = reachable_grid(times, numbers)
            self.assertIn(int(est.max()), (3, 4), what)
            self.assertAlmostEqual(mir_eval.beat.f_measure(times, beats), beat_f, places=2, msg=what)
            got = mir_eval.beat.f_measure(times[numbers == 1], beats[est == 1])
            self.assertAlmostEqual(got, downbeat_f, places=2, msg=what)


if __name__ == "__main__":
    unittest.main()
