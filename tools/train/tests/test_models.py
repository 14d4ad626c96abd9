"""The training build of the networks, and the training loop's resume,
reproducibility and export."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))

try:
    import torch
except ImportError:  # training machines only
    torch = None


@unittest.skipIf(torch is None, "PyTorch is not installed")
class FastChordNetwork(unittest.TestCase):
    def test_same_results_as_the_shared_definition(self):
        from trainkit import models
        torch.manual_seed(3)
        fast = models.build("chord")
        plain = models.ChordNet()
        with torch.no_grad():  # non-trivial normalisation statistics
            fast.batch_norm.running_mean.uniform_(-0.5, 0.5)
            fast.batch_norm.running_var.uniform_(0.5, 2.0)
        plain.load_state_dict(fast.state_dict())
        fast.eval()
        plain.eval()
        for shape in [(5, 180), (5, 180, 1), (2, 7, 180), (2, 7, 180, 1)]:
            x = torch.randn(*shape) * 3 - 4
            with torch.no_grad():
                torch.testing.assert_close(fast(x), plain(x), rtol=1e-5, atol=1e-5, msg=str(shape))
        # Gradients reach the shared convolution parameters.
        fast.train()
        fast.logits(torch.randn(2, 3, 180)).sum().backward()
        self.assertGreater(float(fast.convs[0].weight.grad.abs().sum()), 0.0)


@unittest.skipIf(torch is None, "PyTorch is not installed")
class StoredBeatNetwork(unittest.TestCase):
    def test_read_back_gives_the_exported_outputs(self):
        from trainkit import models
        torch.manual_seed(5)
        net = models.build("beat")
        with torch.no_grad():
            for p in net.parameters():
                p.uniform_(-0.3, 0.3)  # both LSTM biases non-zero: the reader must merge them
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "beat.json")
            models.export(net, path)
            back = models.read_beat_model(path)
        x = torch.randn(2, 9, 320)
        net.eval()
        with torch.no_grad():
            torch.testing.assert_close(back(x), net(x), rtol=1e-5, atol=1e-6)


@unittest.skipIf(torch is None, "PyTorch is not installed")
class TrainingRuns(unittest.TestCase):
    """A run stopped and resumed ends exactly where an uninterrupted run ends."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        root = self.tmp.name
        rng = np.random.default_rng(0)
        for split, n in (("train", 3), ("val", 1)):
            os.makedirs(os.path.join(root, "data", split))
            os.makedirs(os.path.join(root, "feat", split))
            for k in range(n):
                sid = "%s-%d" % (split, k)
                frames = 40 + 10 * k
                rec = {"duration": frames * 0.1, "beats": [{"time": 0.5 * i, "beat_in_bar": i % 4 + 1} for i in range(8)],
                       "chords": [{"start": 0.0, "end": 2.0, "root": 2, "type": "min", "label": "D:min"},
                                  {"start": 2.0, "end": frames * 0.1, "root": 7, "type": "7", "label": "G:7"}]}
                with open(os.path.join(root, "data", split, sid + ".json"), "w") as f:
                    json.dump(rec, f)
                np.save(os.path.join(root, "feat", split, sid + ".chord.npy"),
                        rng.uniform(-7, 0, size=(frames, 180)).astype(np.float32))

    def tearDown(self):
        self.tmp.cleanup()

    def run_train(self, run, steps, *extra):
        root = self.tmp.name
        cmd = [sys.executable, os.path.join(os.path.dirname(HERE), "train.py"), "--net", "chord",
               "--data", os.path.join(root, "data"), "--features", os.path.join(root, "feat"),
               "--run", os.path.join(root, run), "--steps", str(steps), "--crop", "16", "--batch", "2",
               "--val-every", "2", "--ckpt-every", "3", "--threads", "1", *extra]
        res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.assertEqual(res.returncode, 0, res.stdout)
        return res.stdout

    def test_resume_reproduces_an_uninterrupted_run(self):
        self.run_train("straight", 4)
        self.run_train("split", 4, "--stop-at", "2")
        out = self.run_train("split", 4)
        self.assertIn("resumed at step 2", out)
        a = torch.load(os.path.join(self.tmp.name, "straight", "last.pt"))
        b = torch.load(os.path.join(self.tmp.name, "split", "last.pt"))
        self.assertEqual(a["step"], 4)
        for k in a["model"]:
            torch.testing.assert_close(a["model"][k], b["model"][k], rtol=0, atol=0, msg=k)
        with open(os.path.join(self.tmp.name, "split", "best_model.json")) as f:
            exported = json.load(f)
        self.assertEqual(exported["output_shapes"], [[None, 24]])

    def test_several_song_folders_train_together(self):
        root = self.tmp.name
        shutil.copytree(os.path.join(root, "data"), os.path.join(root, "data2"))
        shutil.copytree(os.path.join(root, "feat"), os.path.join(root, "feat2"))
        os.remove(os.path.join(root, "feat2", "train", "train-0.chord.npy"))
        out = self.run_train("both", 1, "--data", os.path.join(root, "data"), os.path.join(root, "data2"),
                             "--features", os.path.join(root, "feat"), os.path.join(root, "feat2"))
        self.assertIn("5 training songs, 2 validation songs", out)


if __name__ == "__main__":
    unittest.main()
