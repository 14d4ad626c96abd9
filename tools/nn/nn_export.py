"""PyTorch definitions of the chord and beat networks and an exporter that
writes a model in the Keras JSON export format read by the C++ runtime
(sdk/nn, `fdeep::read_model`).

Usage (Debian python3-torch, run with /usr/bin/python3):

    import torch
    from nn_export import ChordNet, BeatNet, export_model
    model = ChordNet()
    ...train...
    export_model(model, "resources/models/chord_net.json")

The exported file holds the architecture, the weights as base64 float32,
a content hash and one test case (32 frames of standard-normal input and the
PyTorch output for it), so that `fdeep::read_model(..., verify=true)` checks
the C++ result against PyTorch.

Layout rules followed here:
- Conv1d weight [out, in, k] is stored as [out, k, in]; Linear and LSTM
  weights are stored transposed ([in, out]); an LSTM bias is b_ih + b_hh.
- Each frame of the convolution stack is flattened channels-last
  ([length, channels]) before the batch normalisation, so no permutation is
  needed at export.
- The final sigmoid/softmax is part of the exported Dense layer; `logits()`
  gives the values before it for training with a logits loss.
"""

import base64
import hashlib
import json

import numpy as np
import torch
from torch import nn

BATCH_NORM_EPSILON = 1e-3
TEST_FRAMES = 32


class ChordNet(nn.Module):
    """Per-frame convolution stack, batch normalisation, two bidirectional
    LSTMs and a sigmoid dense layer.

    Input (T, bins) or (T, bins, 1), or with a leading batch axis
    (B, T, bins[, 1]); output (T, outputs) or (B, T, outputs).
    The defaults are the shipped architecture: 180 bins, convolution blocks of
    32, 64 and 64 filters (two kernel-3 valid convolutions with ReLU, max
    pooling by 2 and dropout 0.5 each), 1216 features, 64 LSTM units each way
    and 24 sigmoid outputs.
    """

    def __init__(self, bins=180, filters=(32, 64, 64), units=64, outputs=24, dropout=0.5):
        super().__init__()
        self.bins = bins
        self.filters = tuple(filters)
        self.dropout_rate = dropout
        convs = []
        channels, length = 1, bins
        for f in self.filters:
            convs += [nn.Conv1d(channels, f, 3), nn.Conv1d(f, f, 3)]
            channels, length = f, (length - 4) // 2
        if length < 1:
            raise ValueError("too few bins for the convolution stack")
        self.convs = nn.ModuleList(convs)
        self.pool = nn.MaxPool1d(2)
        self.drop = nn.Dropout(dropout)
        self.features = channels * length
        self.batch_norm = nn.BatchNorm1d(self.features, eps=BATCH_NORM_EPSILON)
        self.lstm1 = nn.LSTM(self.features, units, batch_first=True, bidirectional=True)
        self.lstm2 = nn.LSTM(2 * units, units, batch_first=True, bidirectional=True)
        self.dense = nn.Linear(2 * units, outputs)

    def logits(self, x):
        batched = x.dim() == 4 or (x.dim() == 3 and x.shape[-1] != 1)
        if not batched:
            x = x.unsqueeze(0)
        b, t = x.shape[0], x.shape[1]
        y = x.reshape(b * t, 1, self.bins)
        for i in range(0, len(self.convs), 2):
            y = torch.relu(self.convs[i](y))
            y = torch.relu(self.convs[i + 1](y))
            y = self.drop(self.pool(y))
        y = y.transpose(1, 2).reshape(b * t, self.features)  # channels-last flatten
        y = self.batch_norm(y).reshape(b, t, self.features)
        y, _ = self.lstm1(y)
        y, _ = self.lstm2(y)
        y = self.dense(self.drop(y))
        return y if batched else y.squeeze(0)

    def forward(self, x):
        return torch.sigmoid(self.logits(x))

    def input_shape(self):
        return [None, self.bins, 1]

    def keras_layers(self):
        """The Keras layer chain: (class, torch module or None, settings)."""
        layers = []
        for i in range(0, len(self.convs), 2):
            layers += [
                ("TD", "Conv1D", self.convs[i], {"activation": "relu"}),
                ("TD", "Conv1D", self.convs[i + 1], {"activation": "relu"}),
                ("TD", "MaxPooling1D", None, {"pool": 2}),
                ("TD", "Dropout", None, {"rate": self.dropout_rate}),
            ]
        layers += [
            ("TD", "Flatten", None, {}),
            ("", "BatchNormalization", self.batch_norm, {}),
            ("", "Bidirectional", self.lstm1, {}),
            ("", "Bidirectional", self.lstm2, {}),
            ("", "Dropout", None, {"rate": self.dropout_rate}),
            ("", "Dense", self.dense, {"activation": "sigmoid"}),
        ]
        return layers

    keras_version = "2.4.0"


class BeatNet(nn.Module):
    """Three bidirectional LSTMs and a softmax dense layer per frame.

    Input (T, inputs) or (B, T, inputs); output (T, 3) or (B, T, 3): beat,
    downbeat and no-beat activations summing to 1 per frame. The defaults are
    the shipped architecture: 320 features, 25 units each way, 3 layers.
    """

    def __init__(self, inputs=320, units=25, layers=3, outputs=3):
        super().__init__()
        self.inputs = inputs
        self.lstms = nn.ModuleList(
            [nn.LSTM(inputs if i == 0 else 2 * units, units, batch_first=True, bidirectional=True)
             for i in range(layers)])
        self.dense = nn.Linear(2 * units, outputs)

    def logits(self, x):
        batched = x.dim() == 3
        y = x if batched else x.unsqueeze(0)
        for lstm in self.lstms:
            y, _ = lstm(y)
        y = self.dense(y)
        return y if batched else y.squeeze(0)

    def forward(self, x):
        return torch.softmax(self.logits(x), dim=-1)

    def input_shape(self):
        return [None, self.inputs]

    def keras_layers(self):
        return [("", "Bidirectional", m, {}) for m in self.lstms] + [
            ("TD", "Dense", self.dense, {"activation": "softmax"})]

    keras_version = "2.8.0"


# ---------------------------------------------------------------------------

def _f32(t):
    return np.ascontiguousarray(t.detach().cpu().numpy().astype("<f4"))


def encode_floats(values):
    """Base64 of little-endian float32, cut into pieces of 1024 characters."""
    text = base64.b64encode(np.ascontiguousarray(np.asarray(values, dtype="<f4")).tobytes()).decode("ascii")
    return [text[i:i + 1024] for i in range(0, len(text), 1024)] or [""]


class _Names:
    def __init__(self):
        self.used = {}

    def __call__(self, base):
        n = self.used.get(base, 0)
        self.used[base] = n + 1
        return base if n == 0 else "%s_%d" % (base, n)


def _lstm_arrays(lstm):
    """Keras-layout arrays of a one-layer bidirectional nn.LSTM, per direction."""
    if lstm.num_layers != 1 or not lstm.bidirectional or lstm.proj_size != 0 or not lstm.batch_first:
        raise ValueError("export expects one-layer, bidirectional, batch_first LSTMs without projection")
    out = []
    for suffix in ("_l0", "_l0_reverse"):
        w_ih = getattr(lstm, "weight_ih" + suffix)
        w_hh = getattr(lstm, "weight_hh" + suffix)
        if lstm.bias:
            bias = getattr(lstm, "bias_ih" + suffix) + getattr(lstm, "bias_hh" + suffix)
        else:
            bias = torch.zeros(w_ih.shape[0])
        out.append((_f32(w_ih.t()), _f32(w_hh.t()), _f32(bias)))
    return out


def _layer_entry(kind, cls, module, settings, name, inner_name, inbound, rank_in):
    """Returns (Keras layer JSON, stored params, Keras-layout arrays for the hash, output rank)."""
    config, params, keras_arrays = {"name": inner_name}, {}, []
    rank_out = rank_in
    if cls == "Conv1D":
        config.update({"filters": module.out_channels, "kernel_size": [module.kernel_size[0]], "strides": [1],
                       "padding": "valid", "data_format": "channels_last", "dilation_rate": [1], "groups": 1,
                       "activation": settings["activation"], "use_bias": module.bias is not None})
        if module.stride[0] != 1 or module.dilation[0] != 1 or module.padding[0] != 0 or module.groups != 1:
            raise ValueError("only valid, stride-1, undilated convolutions are exported")
        params["weights"] = encode_floats(_f32(module.weight.permute(0, 2, 1)).ravel())
        keras_arrays.append(_f32(module.weight.permute(2, 1, 0)))
        if module.bias is not None:
            params["bias"] = encode_floats(_f32(module.bias))
            keras_arrays.append(_f32(module.bias))
    elif cls == "MaxPooling1D":
        p = settings["pool"]
        config.update({"strides": [p], "pool_size": [p], "padding": "valid", "data_format": "channels_last"})
    elif cls == "Dropout":
        config.update({"rate": settings["rate"]})
    elif cls == "Flatten":
        config.update({"data_format": "channels_last"})
        rank_out = 2 if kind == "TD" else 1
    elif cls == "BatchNormalization":
        config.update({"axis": [rank_in], "epsilon": float(module.eps), "center": module.affine,
                       "scale": module.affine, "momentum": 1.0 - float(module.momentum or 0.1)})
        if module.affine:
            params["gamma"] = encode_floats(_f32(module.weight))
            params["beta"] = encode_floats(_f32(module.bias))
            keras_arrays += [_f32(module.weight), _f32(module.bias)]
        params["moving_mean"] = encode_floats(_f32(module.running_mean))
        params["moving_variance"] = encode_floats(_f32(module.running_var))
        keras_arrays += [_f32(module.running_mean), _f32(module.running_var)]
    elif cls == "Bidirectional":
        lstm_config = {"name": inner_name.replace("bidirectional", "lstm"), "units": module.hidden_size,
                       "activation": "tanh", "recurrent_activation": "sigmoid", "use_bias": True,
                       "return_sequences": True, "return_state": False, "go_backwards": False,
                       "stateful": False, "unroll": False, "time_major": False}
        config = {"name": inner_name, "layer": {"class_name": "LSTM", "config": lstm_config},
                  "merge_mode": "concat"}
        for prefix, arrays in zip(("forward_", "backward_"), _lstm_arrays(module)):
            params[prefix + "weights"] = encode_floats(arrays[0].ravel())
            params[prefix + "recurrent_weights"] = encode_floats(arrays[1].ravel())
            params[prefix + "bias"] = encode_floats(arrays[2])
            keras_arrays += list(arrays)
    elif cls == "Dense":
        config.update({"units": module.out_features, "activation": settings["activation"],
                       "use_bias": module.bias is not None})
        params["weights"] = encode_floats(_f32(module.weight.t()).ravel())
        keras_arrays.append(_f32(module.weight.t()))
        if module.bias is not None:
            params["bias"] = encode_floats(_f32(module.bias))
            keras_arrays.append(_f32(module.bias))
    else:
        raise ValueError("cannot export layer class " + cls)

    if kind == "TD":
        entry = {"class_name": "TimeDistributed", "name": name,
                 "config": {"name": name, "layer": {"class_name": cls, "config": config}}}
        params["td_input_len"] = encode_floats([float(rank_in)])
        params["td_output_len"] = encode_floats([float(rank_out)])
    else:
        entry = {"class_name": cls, "name": name, "config": config}
    entry["inbound_nodes"] = [[[inbound, 0, 0, {}]]]
    return entry, params, keras_arrays, rank_out


def model_to_dict(model, test_frames=TEST_FRAMES, seed=0):
    """The export of `model` as a dict, with one test case of `test_frames`
    standard-normal frames (drawn with `seed`) and the model's output for it."""
    model.eval()
    names = _Names()
    input_name = names("input_1")
    input_shape = model.input_shape()
    layers = [{"class_name": "InputLayer", "name": input_name,
               "config": {"batch_input_shape": [None] + input_shape, "dtype": "float32", "sparse": False,
                          "ragged": False, "name": input_name},
               "inbound_nodes": []}]
    params = {}
    digest = hashlib.sha256()
    digest.update(input_name.encode("ascii"))
    inbound, rank = input_name, len(input_shape)
    inner_names = _Names()
    base_names = {"Conv1D": "conv1d", "MaxPooling1D": "max_pooling1d", "Dropout": "dropout",
                  "Flatten": "flatten", "BatchNormalization": "batch_normalization",
                  "Bidirectional": "bidirectional", "Dense": "dense"}
    for kind, cls, module, settings in model.keras_layers():
        inner = inner_names(base_names[cls])
        name = names("time_distributed") if kind == "TD" else inner
        entry, p, keras_arrays, rank = _layer_entry(kind, cls, module, settings, name, inner, inbound, rank)
        layers.append(entry)
        if p:
            params[name] = p
        for a in keras_arrays:
            digest.update(np.ascontiguousarray(a, dtype="<f4").tobytes())
        digest.update(name.encode("ascii"))
        inbound = name

    generator = torch.Generator().manual_seed(seed)
    test_shape = [test_frames] + input_shape[1:]
    x = torch.randn(test_shape, generator=generator, dtype=torch.float32)
    with torch.no_grad():
        y = model(x)
    output_shape = [None] + list(y.shape[1:])
    return {
        "architecture": {
            "class_name": "Functional",
            "config": {"name": "model", "layers": layers, "input_layers": [[input_name, 0, 0]],
                       "output_layers": [[inbound, 0, 0]]},
            "keras_version": model.keras_version,
            "backend": "tensorflow",
        },
        "image_data_format": "channels_last",
        "input_shapes": [input_shape],
        "output_shapes": [output_shape],
        "tests": [{"inputs": [{"shape": test_shape, "values": encode_floats(_f32(x).ravel())}],
                   "outputs": [{"shape": list(y.shape), "values": encode_floats(_f32(y).ravel())}]}],
        "trainable_params": params,
        "hash": digest.hexdigest(),
    }


def export_model(model, path, test_frames=TEST_FRAMES, seed=0):
    """Writes `model` (ChordNet or BeatNet, trained or not) to `path` as
    compact JSON. Returns the dict written."""
    d = model_to_dict(model, test_frames, seed)
    with open(path, "w", encoding="ascii") as f:
        json.dump(d, f, separators=(",", ":"))
        f.write("\n")
    return d


def decode_floats(pieces):
    """The float32 values of `encode_floats` pieces."""
    return np.frombuffer(base64.b64decode("".join(pieces)), dtype="<f4")


def read_beat_model(path):
    """A BeatNet holding the weights of a stored beat network (the inverse of
    `export_model`): each LSTM's Keras bias goes to b_ih, b_hh is zero."""
    with open(path, encoding="ascii") as f:
        params = json.load(f)["trainable_params"]
    model = BeatNet()
    names = ["bidirectional"] + ["bidirectional_%d" % i for i in range(1, len(model.lstms))]
    with torch.no_grad():
        for name, lstm in zip(names, model.lstms):
            p = params[name]
            for prefix, suffix in (("forward_", "_l0"), ("backward_", "_l0_reverse")):
                w_ih = getattr(lstm, "weight_ih" + suffix)
                w_hh = getattr(lstm, "weight_hh" + suffix)
                w_ih.copy_(torch.from_numpy(decode_floats(p[prefix + "weights"]).reshape(w_ih.shape[1], -1).T.copy()))
                w_hh.copy_(torch.from_numpy(decode_floats(p[prefix + "recurrent_weights"]).reshape(w_hh.shape[1], -1).T.copy()))
                getattr(lstm, "bias_ih" + suffix).copy_(torch.from_numpy(decode_floats(p[prefix + "bias"]).copy()))
                getattr(lstm, "bias_hh" + suffix).zero_()
        dense = params["time_distributed"]
        model.dense.weight.copy_(torch.from_numpy(decode_floats(dense["weights"]).reshape(model.dense.in_features, -1).T.copy()))
        model.dense.bias.copy_(torch.from_numpy(decode_floats(dense["bias"]).copy()))
    return model


def randomise_batch_norm(model, generator):
    """Gives every BatchNorm1d non-trivial statistics, so that an untrained
    export exercises the whole normalisation formula."""
    for m in model.modules():
        if isinstance(m, nn.BatchNorm1d):
            with torch.no_grad():
                n = m.num_features
                m.running_mean.copy_(torch.randn(n, generator=generator) * 0.5)
                m.running_var.copy_(torch.rand(n, generator=generator) * 1.5 + 0.25)
                m.weight.copy_(torch.rand(n, generator=generator) + 0.5)
                m.bias.copy_(torch.randn(n, generator=generator) * 0.2)
