"""Quick frame-level scores of network outputs, for validation during training.

The chord score picks, frame by frame, the vocabulary state with the highest
emission value as the engine's decoder computes it (no transition model);
the beat score peak-picks the activations.  The full engines are measured by
tools/eval.
"""

import numpy as np

from . import vocab

TEMPLATE_WEIGHT = 0.42
NO_CHORD_WEIGHT = 0.8
MAJMIN_TYPES = ["maj", "min"]
REDUCE_TO_MAJMIN = {"maj": "maj", "maj7": "maj", "7": "maj", "maj6": "maj",
                    "min": "min", "min7": "min", "min6": "min"}


def vocabulary(types):
    """States (root, type) of a vocabulary and their normalised templates.

    Returns (states, chord templates (S, 12), root templates (S, 12)); the
    no-chord state comes last, both templates scaled by the chord
    template's norm, as the decoder builds them.
    """
    states = [(r, t) for t in types for r in range(12)] + [(-1, vocab.NO_CHORD)]
    chord_t = np.zeros((len(states), 12))
    root_t = np.zeros((len(states), 12))
    for s, (r, t) in enumerate(states):
        target = vocab.chord_target(r, t)
        chord_t[s], root_t[s] = target[12:], target[:12]
        norm = np.linalg.norm(chord_t[s])
        chord_t[s] /= norm
        root_t[s] /= norm
    return states, chord_t, root_t


def emissions(outputs, chord_t, root_t):
    """(frames, S) emission values of network outputs (frames, 24)."""
    a = outputs[:, 12:].astype(np.float64)
    b = outputs[:, :12].astype(np.float64)
    norm = np.linalg.norm(a, axis=1, keepdims=True)
    norm[norm == 0] = 1.0
    e = (TEMPLATE_WEIGHT * a @ chord_t.T + (1 - TEMPLATE_WEIGHT) * b @ root_t.T) / norm
    e[:, -1] *= NO_CHORD_WEIGHT
    return e


def chord_frame_scores(outputs, labels, mask=None):
    """Frame accuracies {"extended", "majmin"} of argmax emissions against (root, type) labels."""
    if mask is None:
        mask = np.ones(len(labels), dtype=bool)
    out = {}
    for name, types in (("extended", vocab.TYPE_NAMES), ("majmin", MAJMIN_TYPES)):
        states, ct, rt = vocabulary(types)
        best = np.argmax(emissions(outputs, ct, rt), axis=1)
        hit = n = 0
        for i, (r, t) in enumerate(labels):
            if not mask[i]:
                continue
            if name == "majmin" and t != vocab.NO_CHORD:
                if t not in REDUCE_TO_MAJMIN:
                    continue
                t = REDUCE_TO_MAJMIN[t]
            n += 1
            hit += states[best[i]] == ((r, t) if t != vocab.NO_CHORD else (-1, vocab.NO_CHORD))
        out[name] = hit / n if n else 0.0
    return out


def pick_peaks(activation, threshold=0.3, radius=5, hop_s=0.01):
    """Times of local maxima above threshold, at least radius frames apart."""
    a = np.asarray(activation)
    peaks = []
    for i in range(len(a)):
        if a[i] < threshold:
            continue
        lo, hi = max(0, i - radius), min(len(a), i + radius + 1)
        if a[i] == a[lo:hi].max() and (not peaks or i - peaks[-1] > radius):
            peaks.append(i)
    return np.array(peaks) * hop_s


def beat_scores(activations, record):
    """F-measures of peak-picked beats and downbeats against the truth."""
    import mir_eval
    ref_beats = np.array([b["time"] for b in record["beats"]])
    ref_down = np.array([b["time"] for b in record["beats"] if b["beat_in_bar"] == 1])
    est_beats = pick_peaks(activations[:, 0] + activations[:, 1])
    est_down = pick_peaks(activations[:, 1], radius=20)
    return {"beat_f": mir_eval.beat.f_measure(ref_beats, est_beats),
            "downbeat_f": mir_eval.beat.f_measure(ref_down, est_down)}
