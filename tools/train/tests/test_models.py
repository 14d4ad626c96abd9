"""The PyTorch networks against a plain Keras-semantics forward pass of their
exported weights, and the training loop's resume and reproducibility."""

import json
import os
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


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def keras_lstm(x, kernel, recurrent, bias, reverse=False):
    """Keras LSTM over (time, features); gates i, f, c, o."""
    units = recurrent.shape[0]
    h, c = np.zeros(units), np.zeros(units)
    out = np.zeros((x.shape[0], units))
    steps = range(x.shape[0] - 1, -1, -1) if reverse else range(x.shape[0])
    for t in steps:
        z = x[t] @ kernel + h @ recurrent + bias
        i, f, g, o = sigmoid(z[:units]), sigmoid(z[units:2 * units]), np.tanh(z[2 * units:3 * units]), sigmoid(z[3 * units:])
        c = f * c + i * g
        h = o * np.tanh(c)
        out[t] = h
    return out


def keras_bidirectional(x, w):
    return np.concatenate([keras_lstm(x, *w[:3]), keras_lstm(x, *w[3:], reverse=True)], axis=1)


def keras_chord_forward(x, layers):
    """(time, 180) -> (time, 24), channels-last per frame."""
    w = dict(layers)
    h = x[:, :, None]  # (time, 180, 1)
    for i in range(6):
        kernel, bias = w["conv1d_%d" % i]
        n = h.shape[1] - 2
        h = np.maximum(sum(np.einsum("tpc,co->tpo", h[:, k:k + n], kernel[k]) for k in range(3)) + bias, 0)
        if i % 2 == 1:
            n = h.shape[1] // 2
            h = np.maximum(h[:, 0:2 * n:2], h[:, 1:2 * n:2])
    h = h.reshape(h.shape[0], -1)
    gamma, beta, mean, var = w["batch_normalization"]
    h = gamma * (h - mean) / np.sqrt(var + 1e-3) + beta
    h = keras_bidirectional(h, w["bidirectional"])
    h = keras_bidirectional(h, w["bidirectional_1"])
    kernel, bias = w["dense"]
    return sigmoid(h @ kernel + bias)


def keras_beat_forward(x, layers):
    w = dict(layers)
    h = x
    for name in ("bidirectional", "bidirectional_1", "bidirectional_2"):
        h = keras_bidirectional(h, w[name])
    kernel, bias = w["time_distributed"]
    z = h @ kernel + bias
    z = np.exp(z - z.max(axis=1, keepdims=True))
    return z / z.sum(axis=1, keepdims=True)


@unittest.skipIf(torch is None, "PyTorch is not installed")
class ExportedLayout(unittest.TestCase):
    def check(self, net, x, reference):
        from trainkit import models
        torch.manual_seed(3)
        model = models.build(net)
        if net == "chord":  # non-trivial normalisation statistics
            model.norm.running_mean.uniform_(-0.5, 0.5)
            model.norm.running_var.uniform_(0.5, 2.0)
            model.norm.weight.data.uniform_(0.5, 1.5)
            model.norm.bias.data.uniform_(-0.2, 0.2)
        model.eval()
        with torch.no_grad():
            got = model.predict(model(torch.from_numpy(x)[None]))[0].numpy()
        want = reference(x.astype(np.float64), [(n, [a.astype(np.float64) for a in ws]) for n, ws in model.keras_weights()])
        np.testing.assert_allclose(got, want, atol=2e-5)

    def test_chord_network(self):
        x = np.random.default_rng(1).uniform(-7, 0, size=(5, 180)).astype(np.float32)
        self.check("chord", x, keras_chord_forward)

    def test_beat_network(self):
        x = np.random.default_rng(2).uniform(0, 2, size=(9, 320)).astype(np.float32)
        self.check("beat", x, keras_beat_forward)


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
        self.assertTrue(os.path.exists(os.path.join(self.tmp.name, "split", "best_keras.npz")))


if __name__ == "__main__":
    unittest.main()
