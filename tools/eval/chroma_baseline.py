"""A plain chroma-and-templates chord recogniser, the floor the engine must beat.

Short-time spectrum at 11025 Hz, energy folded onto 36 bins per octave
(55 Hz to 1760 Hz), a global tuning offset taken from where the partials sit
within each semitone, 12-bin chroma smoothed over time, cosine match against
binary chord templates, "N" for quiet frames, and a mode filter on the labels.
"""

import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.ndimage as ndi
import scipy.signal as sps

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "train"))

from trainkit import vocab  # noqa: E402

RATE = 11025
FRAME = 4096
HOP = 1024


def load_mono(path):
    rate, raw = wavfile.read(path)
    x = raw.astype(np.float64)
    if raw.dtype.kind in "iu":
        x /= float(np.iinfo(raw.dtype).max) + 1.0
    if x.ndim > 1:
        x = x.mean(axis=1)
    g = np.gcd(int(rate), RATE)
    return sps.resample_poly(x, RATE // g, int(rate) // g)


def chroma(x):
    """(frames, 12) chroma and frame times (centres)."""
    _, _, z = sps.stft(x, RATE, nperseg=FRAME, noverlap=FRAME - HOP, boundary="zeros", padded=True)
    mag = np.abs(z).T  # (frames, bins)
    freqs = np.arange(mag.shape[1]) * RATE / FRAME
    use = (freqs >= 55.0) & (freqs <= 1760.0)
    fine = np.round(36 * np.log2(freqs[use] / 440.0)).astype(int) % 36  # A = 0
    spec36 = np.zeros((mag.shape[0], 36))
    for b in range(36):
        spec36[:, b] = (mag[:, use][:, fine == b] ** 2).sum(axis=1)
    # Tuning: the phase of the energy's semitone periodicity, rounded to a third of a semitone.
    total = spec36.sum(axis=0)
    phase = np.angle((total * np.exp(-2j * np.pi * np.arange(36) / 3)).sum())
    offset = int(np.clip(np.round(phase / (2 * np.pi) * 3), -1, 1))  # minus the partials' offset in bins
    # Move the partials onto bins 3k, then one more so that semitone k gathers
    # the bins 3k - 1, 3k and 3k + 1 around its centre.
    spec36 = np.roll(spec36, offset + 1, axis=1)
    chroma12 = spec36.reshape(-1, 12, 3).sum(axis=2)
    chroma12 = np.roll(chroma12, 9, axis=1)  # A = 0 -> C = 0
    chroma12 = np.log1p(1000.0 * chroma12 / (chroma12.max() + 1e-12))
    times = np.arange(mag.shape[0]) * HOP / RATE
    energy = np.sqrt(mag ** 2).sum(axis=1)
    return chroma12, times, energy


def recognise(path, types, smooth=9, mode_window=5):
    """Chord segments [(start, end, label)] of a file over a vocabulary of chord types."""
    c, times, energy = chroma(load_mono(path))
    c = ndi.median_filter(c, size=(smooth, 1))
    states = [(r, t) for t in types for r in range(12)]
    tmpl = np.array([[1.0 if pc in vocab.chord_pitch_classes(r, t) else 0.0 for pc in range(12)] for r, t in states])
    tmpl /= np.linalg.norm(tmpl, axis=1, keepdims=True)
    norm = np.linalg.norm(c, axis=1, keepdims=True)
    best = np.argmax((c / np.maximum(norm, 1e-9)) @ tmpl.T, axis=1)
    quiet = energy < 0.02 * energy.max()
    best[quiet] = len(states)
    best = ndi.generic_filter(best, lambda w: np.bincount(w.astype(int)).argmax(), size=mode_window, mode="nearest")
    labels = [vocab.label(*states[b]) if b < len(states) else "N" for b in best]
    segments = []
    hop_s = HOP / RATE
    for i, lab in enumerate(labels):
        start = max(0.0, times[i] - hop_s / 2)
        if segments and segments[-1][2] == lab:
            segments[-1][1] = times[i] + hop_s / 2
        else:
            segments.append([start, times[i] + hop_s / 2, lab])
    return segments


def write_lab(path, segments):
    with open(path, "w") as f:
        for s, e, lab in segments:
            f.write("%.6f\t%.6f\t%s\n" % (s, e, lab))


def load_duration(path):
    rate, x = wavfile.read(path, mmap=True)
    return x.shape[0] / float(rate)
