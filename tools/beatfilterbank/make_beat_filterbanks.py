#!/usr/bin/env python3
"""Writes the beat tracker's three log-spaced filterbanks as JSON.

For frame sizes 1024, 2048 and 4096 at 44100 Hz with 3, 6 and 12 bands per
octave: the frequencies 440 * 2^(k/B) between 30 and 17000 Hz are mapped to
their nearest FFT bins, the distinct bins (preceded by the bin below the
lowest) become the corners of triangular bands, and each band is normalised to
sum 1. Weights are stored as single-precision values written in the shortest
decimal form of the equal double; lines end in CR LF.

Usage: make_beat_filterbanks.py [output-file]   (default: standard output)
"""

import json
import math
import struct
import sys

SAMPLE_RATE = 44100.0
LOWEST_HZ = 30.0
HIGHEST_HZ = 17000.0
REFERENCE_HZ = 440.0
RESOLUTIONS = [(1024, 3), (2048, 6), (4096, 12)]  # (frame size, bands per octave)


def to_single(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def nearest_int(x):
    return int(math.floor(x + 0.5))


def corner_bins(frame_size, bands_per_octave):
    lo = math.ceil(bands_per_octave * math.log2(LOWEST_HZ / REFERENCE_HZ)) - 1
    hi = math.floor(bands_per_octave * math.log2(HIGHEST_HZ / REFERENCE_HZ)) + 1
    bins = set()
    for k in range(lo, hi + 1):
        f = REFERENCE_HZ * 2.0 ** (k / bands_per_octave)
        if LOWEST_HZ <= f <= HIGHEST_HZ:
            bins.add(nearest_int(f * frame_size / SAMPLE_RATE))
    bins = sorted(bins)
    return [bins[0] - 1] + bins


def triangular_bands(corners):
    bands = []
    for j in range(len(corners) - 2):
        start, centre, stop = corners[j], corners[j + 1], corners[j + 2]
        weights = {}
        for b in range(start + 1, stop):
            if b <= centre:
                weights[b] = (b - start) / (centre - start)
            else:
                weights[b] = (stop - b) / (stop - centre)
        total = sum(weights.values())
        bands.append({b: w / total for b, w in weights.items()})
    return bands


def build():
    result = {}
    for index, (frame_size, per_octave) in enumerate(RESOLUTIONS):
        bands = triangular_bands(corner_bins(frame_size, per_octave))
        result[str(index)] = {
            str(j): {str(b): to_single(w) for b, w in sorted(band.items())}
            for j, band in enumerate(bands)
        }
    return result


def main():
    text = json.dumps(build(), indent=2).replace("\n", "\r\n")
    if len(sys.argv) > 1:
        with open(sys.argv[1], "w", newline="") as out:
            out.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
