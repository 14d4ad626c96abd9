"""The networks as training builds them: the shared definitions of tools/nn.

The training script reaches them through a factory, `build(name, dropout)`,
named on its command line; a factory module may also offer
`export(model, path)`, which the script calls for the best state.  A model
gives logits with `logits(x)` and probabilities with `model(x)`.
"""

import os
import sys

import torch
import torch.nn.functional as F

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "nn")))

from nn_export import BeatNet, ChordNet, export_model, read_beat_model  # noqa: E402,F401


class ChordTrainingNet(ChordNet):
    """ChordNet whose per-frame convolutions run as one-row 2-D convolutions
    in channels-last layout: the same parameters, export and results, two to
    three times faster on the CPU back end than 1-D convolutions."""

    def logits(self, x):
        batched = x.dim() == 4 or (x.dim() == 3 and x.shape[-1] != 1)
        if not batched:
            x = x.unsqueeze(0)
        b, t = x.shape[0], x.shape[1]
        y = x.reshape(b * t, 1, 1, self.bins).contiguous(memory_format=torch.channels_last)
        for i, conv in enumerate(self.convs):
            weight = conv.weight.unsqueeze(2).contiguous(memory_format=torch.channels_last)
            y = torch.relu(F.conv2d(y, weight, conv.bias))
            if i % 2 == 1:
                y = self.drop(F.max_pool2d(y, (1, 2)))
        y = y.permute(0, 2, 3, 1).reshape(b * t, self.features)  # channels-last flatten
        y = self.batch_norm(y).reshape(b, t, self.features)
        y, _ = self.lstm1(y)
        y, _ = self.lstm2(y)
        y = self.dense(self.drop(y))
        return y if batched else y.squeeze(0)


def build(name, dropout=None):
    """The chord network (dropout 0.5 unless given) or the beat network (no dropout layers)."""
    if name == "chord":
        return ChordTrainingNet(dropout=0.5 if dropout is None else dropout)
    if name == "beat":
        if dropout:
            raise ValueError("the beat network has no dropout layers")
        return BeatNet()
    raise ValueError("unknown network %r" % name)


def export(model, path):
    """Writes the stored-model text of a trained network; leaves it in training mode."""
    try:
        export_model(model, path)
    finally:
        model.train()
