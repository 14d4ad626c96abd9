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
        cases = [  # (beats per minute, beats per bar, beat F, downbeat F)
            (120.0, 4, 1.0, 1.0),
            (120.0, 3, 1.0, 1.0),
            (120.0, 2, 1.0, 2 / 3),   # bars of two beats: every other downbeat at best
            (50.0, 4, 2 / 3, 2 / 3),  # below 60 BPM: followed at 100 BPM
            (250.0, 4, 2 / 3, 2 / 3),  # above 240 BPM: every other beat, bars of two
        ]
        for bpm, bpb, beat_f, downbeat_f in cases:
            times = np.arange(64) * 60.0 / bpm + 0.3
            numbers = np.arange(64) % bpb + 1
            beats, est = reachable_grid(times, numbers)
            self.assertIn(int(est.max()), (3, 4))
            self.assertAlmostEqual(mir_eval.beat.f_measure(times, beats), beat_f, places=2, msg=str(bpm))
            got = mir_eval.beat.f_measure(times[numbers == 1], beats[est == 1])
            self.assertAlmostEqual(got, downbeat_f, places=2, msg="%s %s" % (bpm, bpb))


if __name__ == "__main__":
    unittest.main()
