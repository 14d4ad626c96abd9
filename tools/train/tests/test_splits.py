"""Dataset splits: the held-out test songs share no groove family and no soundfont with training."""

import argparse
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@unittest.skipIf(shutil.which("mma") is None, "needs the accompaniment generator's groove library")
class Splits(unittest.TestCase):
    def specs(self, **counts):
        import make_dataset
        args = argparse.Namespace(seed=3, bars_min=8, bars_max=16, mma_share=0.6, variety=0.0, style_tempo=False,
                                  train=0, val=0, test=0)
        for k, v in counts.items():
            setattr(args, k, v)
        return make_dataset.song_specs(args)

    def test_test_split_is_held_out(self):
        specs = self.specs(train=200, val=20, test=60)
        by_split = {s: [x for x in specs if x["split"] == s] for s in ("train", "val", "test")}
        fam = {s: {x["groove"]["family"] for x in v if x["source"] == "mma"} for s, v in by_split.items()}
        fonts = {s: {x["soundfont"] for x in v} for s, v in by_split.items()}
        self.assertTrue(fam["test"] and fam["train"])
        self.assertFalse(fam["test"] & (fam["train"] | fam["val"]))
        self.assertFalse(fonts["test"] & (fonts["train"] | fonts["val"]))
        self.assertEqual(len({x["id"] for x in specs}), len(specs))

    def test_a_song_does_not_depend_on_the_counts(self):
        small = {x["id"]: x for x in self.specs(train=5, test=2, variety=0.5)}
        large = {x["id"]: x for x in self.specs(train=50, val=5, test=20, variety=0.5)}
        self.assertTrue(any("variety" in x for x in large.values()))
        for song_id, spec in small.items():
            self.assertEqual(large[song_id], spec)


if __name__ == "__main__":
    unittest.main()
