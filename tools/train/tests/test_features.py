"""Feature extraction hook: runs a tool per song and keeps only well-formed outputs."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

TRAIN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A stand-in for the engines' tools: writes an array of the shape given on its command line.
FAKE_TOOL = """
import sys, numpy as np
frames, width = int(sys.argv[1]), int(sys.argv[2])
np.save(sys.argv[4], np.zeros((frames, width), np.float32))
"""


class ExtractFeatures(unittest.TestCase):
    def run_stage(self, root, chord_shape, beat_shape):
        tool = os.path.join(root, "tool.py")
        cmd = [sys.executable, os.path.join(TRAIN, "extract_features.py"), "--data", os.path.join(root, "data"),
               "--out", os.path.join(root, "feat"), "--splits", "train",
               "--chord-tool", "%s %s %d %d {audio} {out}" % (sys.executable, tool, *chord_shape),
               "--beat-tool", "%s %s %d %d" % (sys.executable, tool, *beat_shape)]
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_outputs_are_checked_and_kept(self):
        with tempfile.TemporaryDirectory() as root:
            with open(os.path.join(root, "tool.py"), "w") as f:
                f.write(FAKE_TOOL)
            os.makedirs(os.path.join(root, "data", "train"))
            with open(os.path.join(root, "data", "train", "s.json"), "w") as f:
                json.dump({"duration": 10.0}, f)
            open(os.path.join(root, "data", "train", "s.wav"), "w").close()
            feat = os.path.join(root, "feat", "train")

            # 10 s: about 100 chord frames and 1000 beat frames; wrong widths or counts are refused.
            res = self.run_stage(root, (101, 181), (1000, 319))
            self.assertEqual(res.returncode, 1, res.stdout)
            self.assertEqual(os.listdir(feat), [])
            res = self.run_stage(root, (101, 180), (700, 320))
            self.assertEqual(res.returncode, 1, res.stdout)
            self.assertEqual(os.listdir(feat), ["s.chord.npy"])

            res = self.run_stage(root, (101, 180), (1004, 320))
            self.assertEqual(res.returncode, 0, res.stdout)
            self.assertEqual(np.load(os.path.join(feat, "s.beat.npy")).shape, (1004, 320))
            self.assertEqual(sorted(os.listdir(feat)), ["s.beat.npy", "s.chord.npy"])


if __name__ == "__main__":
    unittest.main()
