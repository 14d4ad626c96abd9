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
            # Twice the tempo: every true beat found, half the predictions extra.
            "double": {".beats": "".join("%.3f\n" % (0.25 * i) for i in range(40))},
            # Three beats where the truth has two.
            "threehalves": {".beats": "".join("%.4f\n" % (i / 3.0) for i in range(30))},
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
        right = {"cmlt": 1.0, "amlt": 1.0, "octave_error": 0.0, "levels": {"1": 1}}
        cases = {
            "perfect": dict(right, beat_f=1.0, downbeat_f=1.0, wcsr_majmin=1.0, wcsr_ext=1.0, downbeat_f_at_level_1=1.0),
            # Off the beat: right tempo, so no octave error; AMLt accepts the off-beat, CMLt does not.
            "rough": dict(right, beat_f=0.0, downbeat_f=0.0, cmlt=0.0, amlt=0.95, wcsr_majmin=1.0, wcsr_ext=0.6,
                          downbeat_f_at_level_1=0.0),
            "beatsonly": dict(right, beat_f=1.0),
            "double": {"beat_f": 0.6667, "cmlt": 0.0, "amlt": 0.975, "octave_error": 1.0, "levels": {"1/2": 1}},
            "threehalves": {"beat_f": 0.4, "cmlt": 0.0, "amlt": 0.0, "octave_error": 1.0, "levels": {"2/3": 1}},
        }
        for system, want in cases.items():
            got = self.summary(system)
            self.assertEqual({k: v for k, v in got.items() if not k.endswith("_songs")}, want, system)

    def test_two_folders_scored_as_one_set(self):
        import shutil
        import subprocess
        root = self.tmp.name
        shutil.copytree(os.path.join(root, "truth"), os.path.join(root, "truth2"))
        os.makedirs(os.path.join(root, "pred2", "perfect"))
        shutil.copy(os.path.join(root, "pred", "double", "song.beats"), os.path.join(root, "pred2", "perfect"))
        out = os.path.join(root, "both.json")
        score_py = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "score.py")
        subprocess.run([sys.executable, score_py, "--truth", os.path.join(root, "truth"), os.path.join(root, "truth2"),
                        "--pred", os.path.join(root, "pred"), os.path.join(root, "pred2"), "--systems", "perfect,rough",
                        "--out", out], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out) as f:
            report = json.load(f)
        self.assertEqual(list(report), ["perfect"])  # "rough" has no predictions in the second folder
        got = report["perfect"]["summary"]
        self.assertEqual((got["beat_f"], got["beat_f_songs"], got["octave_error"]), (0.8333, 2, 0.5))
        self.assertEqual(got["levels"], {"1": 1, "1/2": 1})


if __name__ == "__main__":
    unittest.main()
