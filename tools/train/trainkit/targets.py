"""Frame-by-frame training targets from a song's truth record.

Chord network frames: frame i is centred on resampled sample 551 i at
5512 Hz, i.e. at i * 551 / 5512 s; its target is the chord sounding then.
Beat network frames: frame f belongs to f * 10 ms; columns are (beat that is
not a downbeat, downbeat, no beat) and every row sums to 1.
"""

import bisect

import numpy as np

from . import vocab

CHORD_HOP_S = 551.0 / 5512.0
BEAT_HOP_S = 0.01
SILENT_VALUE = -7.0  # log10(1e-7): every band of a silent frame


def chord_frame_times(n_frames):
    return np.arange(n_frames) * CHORD_HOP_S


def chord_labels_at(record, times):
    """(root, type) of the chord sounding at each time; "N" outside every segment."""
    starts = [c["start"] for c in record["chords"]]
    out = []
    for t in times:
        i = bisect.bisect_right(starts, t) - 1
        if i >= 0 and t < record["chords"][i]["end"]:
            c = record["chords"][i]
            out.append((c["root"], c["type"]))
        else:
            out.append((-1, vocab.NO_CHORD))
    return out


def chord_targets(record, n_frames):
    """(n_frames, 24) float32 targets: root templates 0-11, chord templates 12-23."""
    labels = chord_labels_at(record, chord_frame_times(n_frames))
    cache = {}
    rows = np.empty((n_frames, 24), dtype=np.float32)
    for i, key in enumerate(labels):
        if key not in cache:
            cache[key] = vocab.chord_target(*key)
        rows[i] = cache[key]
    return rows


def sounding_frames(chord_input):
    """Mask of chord input rows that are not silent (silent rows are all -7).

    The engine zeroes the network output of silent frames, so they carry no
    training signal.
    """
    x = np.asarray(chord_input).reshape(len(chord_input), -1)
    return ~np.all(np.abs(x - SILENT_VALUE) < 1e-4, axis=1)


def beat_targets(record, n_frames, widen=1, widen_value=0.5):
    """(n_frames, 3) float32 targets.

    The frame nearest a beat gets 1 in its class; with widen > 0 the frames
    up to widen away get widen_value in that class (the rest in "no beat"),
    which tolerates the 10 ms quantisation of the labels.
    """
    rows = np.zeros((n_frames, 3), dtype=np.float32)
    for b in record["beats"]:
        f = int(round(b["time"] / BEAT_HOP_S))
        col = 1 if b["beat_in_bar"] == 1 else 0
        for d in range(-widen, widen + 1):
            g = f + d
            if 0 <= g < n_frames:
                v = 1.0 if d == 0 else widen_value
                rows[g, col] = max(rows[g, col], v)
    rows[:, :2] = np.minimum(rows[:, :2], 1.0)
    both = rows[:, 0] + rows[:, 1]
    over = both > 1.0
    rows[over, :2] /= both[over, None]
    rows[:, 2] = 1.0 - rows[:, 0] - rows[:, 1]
    return rows


def stretched_beat_crop(x, record, start, rate, crop, widen=1):
    """Up to `crop` frames of beat input from frame `start` on, played `rate`
    times faster, with their targets: tempo augmentation.

    The features are resampled in time (linear interpolation between the
    10 ms frames) and the labelled beats move with them, so one groove is
    seen at many tempi.
    """
    pos = start + np.arange(crop) * rate
    pos = pos[pos <= len(x) - 1]
    lo = np.floor(pos).astype(np.int64)
    hi = np.minimum(lo + 1, len(x) - 1)
    w = (pos - lo).astype(np.float32)[:, None]
    window = np.asarray(x[lo[0]:hi[-1] + 1], dtype=np.float32)
    out = (1.0 - w) * window[lo - lo[0]] + w * window[hi - lo[0]]
    moved = moved_beats(record, start, rate)
    return out, beat_targets(moved, len(pos), widen=widen)


def moved_beats(record, start, rate):
    """The labelled beats of a crop from frame `start` on, played `rate` times faster."""
    return {"beats": [dict(b, time=(b["time"] / BEAT_HOP_S - start) / rate * BEAT_HOP_S)
                      for b in record["beats"]]}


def offbeat_weights(record, n_frames, weight, widen=1, beat_weight=1.0):
    """(n_frames,) float32 loss weights: `weight` on the frames halfway between
    two labelled beats and `beat_weight` on the beats' own frames (each up to
    `widen` frames either side), 1 elsewhere.

    The tracker follows double the tempo as soon as the network's beat
    activation halfway between beats beats the no-beat activation / 39, a
    few percent, and half the tempo when every other beat falls below it; an
    unweighted loss hardly cares whether an off-beat gets 0.05 or 0.005, so
    these frames get a larger say.
    """
    w = np.ones(n_frames, dtype=np.float32)
    if weight == 1.0 and beat_weight == 1.0:
        return w
    times = sorted(b["time"] for b in record["beats"])

    def mark(frame, value):
        lo, hi = max(0, frame - widen), min(n_frames, frame + widen + 1)
        if lo < hi:
            w[lo:hi] = value

    for a, b in zip(times, times[1:]):
        mark(int(round((a + b) * 0.5 / BEAT_HOP_S)), weight)
    if beat_weight != 1.0:
        for t in times:
            mark(int(round(t / BEAT_HOP_S)), beat_weight)
    return w


def transpose_chord_input(x, semitones, bins_per_semitone=3):
    """Moves a (frames, 180[, 1]) chord input up by whole semitones (down when negative).

    The bands moved in from the edge take the silent value, as the engine's
    own tuning shift does.
    """
    shift = semitones * bins_per_semitone
    if shift == 0:
        return x
    out = np.full_like(x, SILENT_VALUE)
    if shift > 0:
        out[:, shift:] = x[:, :-shift]
    else:
        out[:, :shift] = x[:, -shift:]
    return out
