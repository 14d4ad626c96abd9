"""Scoring: known predictions give known beat, downbeat and chord-recall figures."""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

try:
    import mir_eval  # noqa: F401
except ImportError:
    mir_eval = None


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


@unittest.skipIf(mir_eval is None, "needs mir_eval")
class Scores(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        os.makedirs(os.path.join(root, "truth"))
        beats = [{"time": 0.5 * i, "beat_in_bar": i % 4 + 1, "beats_per_bar": 4} for i in range(20)]
        chords = [{"start": 0.0, "end": 4.0, "label": "C:maj7"}, {"start": 4.0, "end": 8.0, "label": "A:min/b3"},
                  {"start": 8.0, "end": 10.0, "label": "N"}]
        write(os.path.join(root, "truth", "song.json"),
              json.dumps({"duration": 10.0, "meter": "4/4", "source": "proc", "beats": beats, "chords": chords}))
        exact = "".join("%.3f\t%d\n" % (b["time"], b["beat_in_bar"]) for b in beats)
        late = "".join("%.3f\t%d\n" % (b["time"] + 0.25, b["beat_in_bar"]) for b in beats)
        systems = {
            "perfect": {".beats": exact, ".majmin.lab": "0 4 C:maj\n4 8 A:min\n8 10 N\n",
                        ".extended.lab": "0 4 C:maj7\n4 8 A:min\n8 10 N\n"},
            # Beats half a beat late; C:maj for C:maj7 (right in major/minor terms only);
            # the labels stop at 9 s, the rest counts as "N".
            "rough": {".beats": late, ".majmin.lab": "0 4 C:maj\n4 8 A:min\n8 9 N\n",
                      ".extended.lab": "0 4 C:maj\n4 8 A:min\n8 9 N\n"},
            "beatsonly": {".beats": "".join("%.3f\n" % b["time"] for b in beats)},
        }
        for name, files in systems.items():
            os.makedirs(os.path.join(root, "pred", name))
            for suffix, text in files.items():
                write(os.path.join(root, "pred", name, "song" + suffix), text)

    def tearDown(self):
        self.tmp.cleanup()

    def summary(self, system):
        import score
        return score.summarise(score.score_system(os.path.join(self.tmp.name, "truth"),
                                                  os.path.join(self.tmp.name, "pred", system)))

    def test_known_figures(self):
        cases = {
            "perfect": {"beat_f": 1.0, "downbeat_f": 1.0, "wcsr_majmin": 1.0, "wcsr_ext": 1.0},
            "rough": {"beat_f": 0.0, "downbeat_f": 0.0, "wcsr_majmin": 1.0, "wcsr_ext": 0.6},
            "beatsonly": {"beat_f": 1.0},
        }
        for system, want in cases.items():
            got = self.summary(system)
            self.assertEqual({k: v for k, v in got.items() if not k.endswith("_songs")}, want, system)


if __name__ == "__main__":
    unittest.main()
