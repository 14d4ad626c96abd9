"""The chroma baseline finds chords whatever the tuning within half a semitone."""

import os
import sys
import tempfile
import unittest

import numpy as np
import scipy.io.wavfile as wavfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import chroma_baseline  # noqa: E402


def chord_audio(path, freqs, seconds=3.0, rate=44100):
    t = np.arange(int(rate * seconds)) / rate
    x = sum(np.sin(2 * np.pi * f * k * t) / k for f in freqs for k in (1, 2, 3))
    wavfile.write(path, rate, (x / np.abs(x).max() * 20000).astype(np.int16))


class ChromaBaseline(unittest.TestCase):
    def test_detuned_chords(self):
        bb7 = [233.08, 293.66, 349.23, 415.30]  # A#, D, F, G#
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "c.wav")
            for cents in (-48, -40, -20, 0, 20, 40, 48):
                chord_audio(path, [f * 2 ** (cents / 1200.0) for f in bb7])
                c, _, _ = chroma_baseline.chroma(chroma_baseline.load_mono(path))
                top = set(np.argsort(c[3:20].mean(axis=0))[::-1][:4])
                self.assertEqual(top, {10, 2, 5, 8}, cents)
                labels = {lab for _, _, lab in chroma_baseline.recognise(path, ["maj", "min"])}
                self.assertEqual(labels, {"A#:maj"}, cents)


if __name__ == "__main__":
    unittest.main()
