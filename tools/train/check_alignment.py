#!/usr/bin/python3
"""Checks that rendered audio and beat labels line up.

For each song the onset strength (half-wave rectified spectral flux, 10 ms
hop) is averaged at the labelled beat times shifted by -80..+80 ms; the best
shift should sit within a few milliseconds of 0 for every song.  Prints the
best lag per song and fails when one lies beyond --tolerance.

    /usr/bin/python3 tools/train/check_alignment.py tools/train/data/test
"""

import argparse
import json
import os
import sys

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as sps


def onset_strength(path, hop_s=0.01):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    if x.ndim > 1:
        x = x.mean(axis=1)
    hop = int(round(rate * hop_s))
    _, _, z = sps.stft(x, rate, nperseg=2048, noverlap=2048 - hop, boundary="zeros", padded=True)
    mag = np.log1p(100 * np.abs(z))
    flux = np.maximum(np.diff(mag, axis=1), 0).sum(axis=0)
    return np.concatenate([[0.0], flux])  # frame i is centred on i * hop


def best_lag(flux, beats, hop_s=0.01, max_lag_s=0.08):
    lags = np.arange(-int(max_lag_s / hop_s), int(max_lag_s / hop_s) + 1)
    idx = np.round(np.asarray(beats) / hop_s).astype(int)
    scores = []
    for lag in lags:
        j = idx + lag
        j = j[(j >= 0) & (j < len(flux))]
        scores.append(flux[j].mean() if len(j) else 0.0)
    return lags[int(np.argmax(scores))] * hop_s


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--tolerance", type=float, default=0.03)
    args = ap.parse_args()
    worst = 0.0
    for folder in args.folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".json"):
                continue
            with open(os.path.join(folder, name)) as f:
                rec = json.load(f)
            beats = [b["time"] for b in rec["beats"]]
            if len(beats) < 4:
                continue
            lag = best_lag(onset_strength(os.path.join(folder, name[:-5] + ".wav")), beats)
            worst = max(worst, abs(lag))
            print("%-22s lag %+.3f s  detune %+6.1f c  rate %d" % (name[:-5], lag, rec["render"]["detune_cents"], rec["sample_rate"]))
    print("worst |lag| %.3f s" % worst)
    return 0 if worst <= args.tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
