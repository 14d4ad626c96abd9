"""Writes the random-weight models that the engines ship until trained
weights exist, and the small fixtures of the C++ tests. Deterministic: fixed
seeds, single-threaded PyTorch.

    /usr/bin/python3 tools/nn/make_models.py        # from the repository root
"""

import os
import sys

import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nn_export import BeatNet, ChordNet, export_model, randomise_batch_norm  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def build(factory, seed):
    """A randomly initialised model whose outputs vary clearly from frame to
    frame: PyTorch's default initialisation leaves every output near its
    mean, which would make the stored test case a weak check."""
    torch.manual_seed(seed)
    model = factory()
    randomise_batch_norm(model, torch.Generator().manual_seed(seed + 1000))
    with torch.no_grad():
        for m in model.modules():
            if isinstance(m, torch.nn.LSTM):
                for p in m.parameters():
                    p.mul_(3.0)
        model.dense.weight.mul_(6.0)
    return model


def main():
    torch.set_num_threads(1)
    jobs = [
        (lambda: ChordNet(), 1, "resources/models/chord_net.json", 32),
        (lambda: BeatNet(), 2, "resources/models/beat_net.json", 32),
        # Small versions: odd pooling lengths (17 -> 8), a two-row flatten,
        # odd frame counts.
        (lambda: ChordNet(bins=46, filters=(4, 5, 6), units=5, outputs=6), 3,
         "tests/nn/fixtures/chord_small.json", 7),
        (lambda: BeatNet(inputs=12, units=3), 4, "tests/nn/fixtures/beat_small.json", 9),
    ]
    for factory, seed, rel, frames in jobs:
        path = os.path.join(ROOT, rel)
        export_model(build(factory, seed), path, test_frames=frames, seed=seed)
        print("wrote %s (%d bytes)" % (rel, os.path.getsize(path)))


if __name__ == "__main__":
    main()
