"""Chord vocabulary, label spellings and the per-frame chord targets.

The chord network's 24 outputs per frame are two halves over the pitch
classes C..B: outputs 0-11 are scored against the root templates, outputs
12-23 against the binary chord templates.  The training targets are those
templates before normalisation, so a perfect network output scores its own
chord highest under the decoder's cosine-like emission.
"""

import numpy as np

PITCH_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]

# The 13 chord types of the extended vocabulary, in the decoder's order,
# with their intervals in semitones above the root.
CHORD_TYPES = {
    "maj": (0, 4, 7),
    "min": (0, 3, 7),
    "dim": (0, 3, 6),
    "aug": (0, 4, 8),
    "sus2": (0, 2, 7),
    "sus4": (0, 5, 7),
    "maj7": (0, 4, 7, 11),
    "min7": (0, 3, 7, 10),
    "7": (0, 4, 7, 10),
    "dim7": (0, 3, 6, 9),
    "hdim7": (0, 3, 6, 10),
    "maj6": (0, 4, 7, 9),
    "min6": (0, 3, 7, 9),
}
TYPE_NAMES = list(CHORD_TYPES)
NO_CHORD = "N"

# Chord symbols of the accompaniment generator's chart language for each type.
# Its plain "dim" is a four-note chord, hence "dim3" for the triad.
MMA_SUFFIX = {
    "maj": "",
    "min": "m",
    "dim": "dim3",
    "aug": "aug",
    "sus2": "sus2",
    "sus4": "sus4",
    "maj7": "maj7",
    "min7": "m7",
    "7": "7",
    "dim7": "dim7",
    "hdim7": "m7b5",
    "maj6": "6",
    "min6": "m6",
}

# Scale degree names of chord tones, for inversion spellings ("C:maj/3").
_DEGREE_OF_SEMITONES = {0: "1", 2: "2", 3: "b3", 4: "3", 5: "4", 6: "b5", 7: "5",
                        8: "#5", 9: "6", 10: "b7", 11: "7"}


def chord_pitch_classes(root, ctype):
    """Pitch classes sounding in the chord (a set); all twelve for "N"."""
    if ctype == NO_CHORD:
        return set(range(12))
    return {(root + i) % 12 for i in CHORD_TYPES[ctype]}


def label(root, ctype, bass=0):
    """Chord label as the evaluation library spells it: "C#:min7/b3", "N"."""
    if ctype == NO_CHORD:
        return "N"
    text = "%s:%s" % (PITCH_NAMES[root], ctype)
    if bass:
        text += "/" + _DEGREE_OF_SEMITONES[bass % 12]
    return text


def mma_symbol(root, ctype, bass=0):
    """Chart symbol of a chord, with a slash bass note for an inversion."""
    if ctype == NO_CHORD:
        return "z"
    text = PITCH_NAMES[root] + MMA_SUFFIX[ctype]
    if bass:
        text += "/" + PITCH_NAMES[(root + bass) % 12]
    return text


def chord_target(root, ctype):
    """The 24 target values of one frame: root template, then chord template.

    Chord template: 1 at every chord tone (all twelve for "N").  Root
    template: 1 at the root and 0.5 at the other chord tones (all 1 for "N").
    """
    out = np.zeros(24, dtype=np.float32)
    if ctype == NO_CHORD:
        out[:] = 1.0
        return out
    for i in CHORD_TYPES[ctype]:
        pc = (root + i) % 12
        out[pc] = 1.0 if i == 0 else 0.5
        out[12 + pc] = 1.0
    return out


def rotate_target(target, semitones):
    """Transpose a (..., 24) target array by whole semitones, both halves."""
    t = np.asarray(target)
    return np.concatenate([np.roll(t[..., :12], semitones, axis=-1),
                           np.roll(t[..., 12:], semitones, axis=-1)], axis=-1)
