"""The two networks in PyTorch, laid out as the stored Keras models.

Both return logits; the chord network's stored model ends in a sigmoid, the
beat network's in a softmax, applied by `predict`.  `keras_weights` gives
every layer's parameters in the stored model's layout and order (Keras
kernel shapes, LSTM gates i, f, c, o with the two PyTorch biases summed),
ready for the model exporter.

The training script reaches these through a factory, `build(name, **opts)`,
named on its command line, so another factory with the same contract can
replace this one.
"""

import torch
from torch import nn


class ChordNet(nn.Module):
    """(batch, time, 180[, 1]) log-band rows -> (batch, time, 24) logits."""

    bands = 180
    outputs = 24

    def __init__(self, dropout=0.5):
        super().__init__()
        # One-row 2-D convolutions in channels-last layout: the same arithmetic
        # as 1-D ones over the bands, two to three times faster on the CPU.
        self.convs = nn.ModuleList([
            nn.Conv2d(1, 32, (1, 3)), nn.Conv2d(32, 32, (1, 3)),
            nn.Conv2d(32, 64, (1, 3)), nn.Conv2d(64, 64, (1, 3)),
            nn.Conv2d(64, 64, (1, 3)), nn.Conv2d(64, 64, (1, 3)),
        ])
        self.convs.to(memory_format=torch.channels_last)
        self.pool = nn.MaxPool2d((1, 2), (1, 2))
        self.drop = nn.Dropout(dropout)
        # Keras momentum 0.99 is PyTorch momentum 0.01.
        self.norm = nn.BatchNorm1d(1216, eps=1e-3, momentum=0.01)
        self.rnn1 = nn.LSTM(1216, 64, batch_first=True, bidirectional=True)
        self.rnn2 = nn.LSTM(128, 64, batch_first=True, bidirectional=True)
        self.dense = nn.Linear(128, 24)

    def forward(self, x):
        b, t = x.shape[0], x.shape[1]
        h = x.reshape(b * t, 1, 1, self.bands).contiguous(memory_format=torch.channels_last)
        for i, conv in enumerate(self.convs):
            h = torch.relu(conv(h))
            if i % 2 == 1:
                h = self.drop(self.pool(h))
        # Flatten in the stored model's channels-last order: position, then channel.
        h = h.permute(0, 2, 3, 1).reshape(b * t, 1216)
        h = self.norm(h).reshape(b, t, 1216)
        h, _ = self.rnn1(h)
        h, _ = self.rnn2(h)
        return self.dense(self.drop(h))

    @staticmethod
    def predict(logits):
        return torch.sigmoid(logits)

    def keras_weights(self):
        layers = []
        for i, conv in enumerate(self.convs):
            # Keras Conv1D kernel: (kernel size, in, out).
            layers.append(("conv1d_%d" % i, [conv.weight.detach()[:, :, 0, :].permute(2, 1, 0).numpy(),
                                             conv.bias.detach().numpy()]))
        layers.append(("batch_normalization", [self.norm.weight.detach().numpy(), self.norm.bias.detach().numpy(),
                                               self.norm.running_mean.numpy(), self.norm.running_var.numpy()]))
        layers.append(("bidirectional", _lstm_keras(self.rnn1)))
        layers.append(("bidirectional_1", _lstm_keras(self.rnn2)))
        layers.append(("dense", [self.dense.weight.detach().t().numpy(), self.dense.bias.detach().numpy()]))
        return layers


class BeatNet(nn.Module):
    """(batch, time, 320) features -> (batch, time, 3) logits (beat, downbeat, no beat)."""

    features = 320
    outputs = 3

    def __init__(self, dropout=0.0):
        super().__init__()
        self.rnns = nn.ModuleList([
            nn.LSTM(320, 25, batch_first=True, bidirectional=True),
            nn.LSTM(50, 25, batch_first=True, bidirectional=True),
            nn.LSTM(50, 25, batch_first=True, bidirectional=True),
        ])
        self.drop = nn.Dropout(dropout)
        self.dense = nn.Linear(50, 3)

    def forward(self, x):
        h = x
        for rnn in self.rnns:
            h, _ = rnn(h)
            h = self.drop(h)
        return self.dense(h)

    @staticmethod
    def predict(logits):
        return torch.softmax(logits, dim=-1)

    def keras_weights(self):
        names = ["bidirectional", "bidirectional_1", "bidirectional_2"]
        layers = [(n, _lstm_keras(r)) for n, r in zip(names, self.rnns)]
        layers.append(("time_distributed", [self.dense.weight.detach().t().numpy(), self.dense.bias.detach().numpy()]))
        return layers


def _lstm_keras(rnn):
    """Forward kernel, recurrent kernel, bias, then the same backward."""
    out = []
    for suffix in ("", "_reverse"):
        w_ih = getattr(rnn, "weight_ih_l0" + suffix).detach()
        w_hh = getattr(rnn, "weight_hh_l0" + suffix).detach()
        bias = getattr(rnn, "bias_ih_l0" + suffix).detach() + getattr(rnn, "bias_hh_l0" + suffix).detach()
        out += [w_ih.t().numpy(), w_hh.t().numpy(), bias.numpy()]
    return out


def build(name, **opts):
    if name == "chord":
        return ChordNet(**opts)
    if name == "beat":
        return BeatNet(**opts)
    raise ValueError("unknown network %r" % name)
