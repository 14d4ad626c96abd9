"""MIDI -> audio with the software synthesiser, then level, tone and room.

Detuning: the synthesiser renders at 44100 / f Hz and the samples are then
taken as 44100 Hz, which raises every pitch by the factor f = 2^(cents/1200)
and shortens every time by the same factor (the labels are divided by f).
"""

import os
import subprocess
import tempfile
import warnings

import numpy as np
import scipy.io.wavfile as wavfile
import scipy.signal as sps

BASE_RATE = 44100

SOUNDFONTS = {
    "fluidr3": "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "timgm6mb": "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "fluidr3mono": "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3",
    "musescore": "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3",
}


def random_render_settings(rng):
    """Synthesiser, tone and level settings of one song."""
    s = {
        "detune_cents": 0.0 if rng.random() < 0.4 else round(rng.uniform(-50.0, 50.0), 2),
        "reverb": rng.random() < 0.7,
        "room": round(rng.uniform(0.1, 0.95), 3),
        "damp": round(rng.uniform(0.0, 1.0), 3),
        "reverb_level": round(rng.uniform(0.1, 0.9), 3),
        "chorus": rng.random() < 0.35,
        "low_shelf_db": round(rng.uniform(-8, 8), 2) if rng.random() < 0.6 else 0.0,
        "high_shelf_db": round(rng.uniform(-12, 6), 2) if rng.random() < 0.6 else 0.0,
        "peak_db": round(rng.uniform(-8, 8), 2) if rng.random() < 0.4 else 0.0,
        "peak_hz": round(rng.uniform(200, 4000), 1),
        "lowpass_hz": round(rng.uniform(3000, 12000), 1) if rng.random() < 0.2 else 0.0,
        "peak_dbfs": round(rng.uniform(-24.0, -0.5), 2),
        "noise_db": round(rng.uniform(-70, -40), 1) if rng.random() < 0.2 else None,
        "out_rate": 44100 if rng.random() < 0.8 else rng.choice([48000, 22050, 32000]),
        "mono": rng.random() < 0.1,
    }
    return s


def _shelf(x, rate, freq, gain_db, high):
    """RBJ shelving biquad."""
    if gain_db == 0.0:
        return x
    a = 10 ** (gain_db / 40.0)
    w0 = 2 * np.pi * freq / rate
    alpha = np.sin(w0) / 2 * np.sqrt(2)
    cw = np.cos(w0)
    sa = 2 * np.sqrt(a) * alpha
    if high:
        b = [a * ((a + 1) + (a - 1) * cw + sa), -2 * a * ((a - 1) + (a + 1) * cw), a * ((a + 1) + (a - 1) * cw - sa)]
        d = [(a + 1) - (a - 1) * cw + sa, 2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - sa]
    else:
        b = [a * ((a + 1) - (a - 1) * cw + sa), 2 * a * ((a - 1) - (a + 1) * cw), a * ((a + 1) - (a - 1) * cw - sa)]
        d = [(a + 1) + (a - 1) * cw + sa, -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - sa]
    return sps.lfilter(b, d, x, axis=0)


def _peak(x, rate, freq, gain_db, q=1.0):
    if gain_db == 0.0:
        return x
    a = 10 ** (gain_db / 40.0)
    w0 = 2 * np.pi * freq / rate
    alpha = np.sin(w0) / (2 * q)
    b = [1 + alpha * a, -2 * np.cos(w0), 1 - alpha * a]
    d = [1 + alpha / a, -2 * np.cos(w0), 1 - alpha / a]
    return sps.lfilter(b, d, x, axis=0)


def post_process(x, s, rng_np):
    """Tone, noise and level; x is float (frames, channels) at BASE_RATE."""
    x = _shelf(x, BASE_RATE, 200.0, s["low_shelf_db"], high=False)
    x = _shelf(x, BASE_RATE, 5000.0, s["high_shelf_db"], high=True)
    x = _peak(x, BASE_RATE, s["peak_hz"], s["peak_db"])
    if s["lowpass_hz"]:
        sos = sps.butter(4, s["lowpass_hz"], fs=BASE_RATE, output="sos")
        x = sps.sosfilt(sos, x, axis=0)
    peak = float(np.max(np.abs(x))) or 1.0
    x = x / peak * 10 ** (s["peak_dbfs"] / 20.0)
    if s["noise_db"] is not None:
        noise = rng_np.standard_normal(x.shape)
        noise = sps.lfilter([0.05], [1, -0.95], noise, axis=0)  # darker than white
        noise *= 10 ** (s["noise_db"] / 20.0) / (np.std(noise) + 1e-12)
        x = x + noise
    if s["mono"]:
        x = x.mean(axis=1, keepdims=True)
    if s["out_rate"] != BASE_RATE:
        g = np.gcd(s["out_rate"], BASE_RATE)
        x = sps.resample_poly(x, s["out_rate"] // g, BASE_RATE // g, axis=0)
    return np.clip(x, -1.0, 1.0)


def render(midi_path, wav_path, soundfont, s, seed, max_seconds=None):
    """Renders, post-processes and writes 16-bit PCM; returns (duration s, time scale)."""
    factor = 2.0 ** (s["detune_cents"] / 1200.0)
    synth_rate = BASE_RATE / factor
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "raw.wav")
        cmd = ["fluidsynth", "-n", "-i", "-q", "-F", raw, "-r", "%.3f" % synth_rate,
               "-o", "audio.file.format=float", "-o", "synth.cpu-cores=1",
               "-o", "synth.reverb.active=%d" % s["reverb"],
               "-o", "synth.reverb.room-size=%g" % s["room"],
               "-o", "synth.reverb.damp=%g" % s["damp"],
               "-o", "synth.reverb.level=%g" % s["reverb_level"],
               "-o", "synth.chorus.active=%d" % s["chorus"],
               "-g", "0.5", soundfont, midi_path]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", wavfile.WavFileWarning)
            _, x = wavfile.read(raw)
    x = x.astype(np.float64)
    if x.ndim == 1:
        x = x[:, None]
    if max_seconds:
        x = x[: int(max_seconds * BASE_RATE)]
    x = post_process(x, s, np.random.default_rng(seed))
    wavfile.write(wav_path, s["out_rate"], (x * 32767.0).round().astype(np.int16))
    return x.shape[0] / s["out_rate"], factor
