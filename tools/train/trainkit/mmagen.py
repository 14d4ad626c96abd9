"""Songs from the accompaniment generator: a chart plus a groove gives MIDI.

The chart is written from a song plan (charts.make_plan); the truth comes
from the plan, placed on the generator's fixed grid of 192 ticks per chart
beat, and is turned into seconds with the tempo map of the MIDI it writes.
"""

import os
import re
import subprocess

from . import charts, procgen, vocab

MMA_TICKS = 192
LIB_DIR = "/usr/share/mma/lib"

_TIME = re.compile(r"^\s*time\s+(\d+)", re.I)
_TIMESIG = re.compile(r"^\s*timesig\s+(\d+)\s*/?\s*(\d+)", re.I)
_DEFGROOVE = re.compile(r"^\s*defgroove\s+(\S+)", re.I)
_SKIP = re.compile(r"(intro|end|fill|break|count|metronome)", re.I)


def groove_catalogue(libs=("stdlib", "yamaha", "casio")):
    """Usable grooves: {"name", "family" (file), "lib", "time", "timesig",
    "beats_per_bar", "slots_per_beat"}.

    Simple meters use one chart beat per beat; a 6/8 groove written in six
    chart beats has two dotted-quarter beats of three chart beats each, one
    written in two chart beats has two beats of one chart beat.  Intros,
    endings, fills and other meters are left out.
    """
    out = []
    for lib in libs:
        folder = os.path.join(LIB_DIR, lib)
        if not os.path.isdir(folder):
            continue
        for fname in sorted(os.listdir(folder)):
            if not fname.endswith(".mma"):
                continue
            time, sig = None, None
            with open(os.path.join(folder, fname), errors="replace") as f:
                for line in f:
                    line = line.split("//")[0]
                    m = _TIME.match(line)
                    if m:
                        time, sig = int(m.group(1)), None
                        continue
                    m = _TIMESIG.match(line)
                    if m:
                        sig = (int(m.group(1)), int(m.group(2)))
                        continue
                    m = _DEFGROOVE.match(line)
                    if not m or time is None or _SKIP.search(m.group(1)):
                        continue
                    if sig and sig[1] == 8:
                        if sig[0] == 6 and time == 6:
                            bpb, slots, meter = 2, 3, "6/8"
                        elif sig[0] == 6 and time == 2:
                            bpb, slots, meter = 2, 1, "6/8"
                        else:
                            continue
                    elif time in (2, 3, 4):
                        bpb, slots, meter = time, 1, "%d/4" % time
                    else:
                        continue
                    out.append({"name": m.group(1), "family": lib + "/" + fname[:-4], "lib": lib,
                                "time": time, "meter": meter,
                                "beats_per_bar": bpb, "slots_per_beat": slots})
    return out


# Tempo ranges (BPM of the beat) at which the groove families are played, by
# the first word of the family name that matches; the order matters
# ("slowswing" is slow before it is swing).
STYLE_BPM = [
    ("128", 50, 84), ("ballad", 56, 90), ("slow", 56, 92), ("lullaby", 56, 80), ("serenade", 60, 92),
    ("spiritual", 60, 100), ("hymn", 60, 100), ("ambient", 60, 110), ("bolero", 70, 100),
    ("16beat", 64, 110), ("16shuffle", 64, 104), ("hip-hop", 80, 100), ("triphop", 70, 100),
    ("mellow", 66, 100), ("funk", 88, 118), ("r+b", 68, 108), ("rb", 68, 108), ("soul", 88, 128),
    ("quickstep", 180, 210), ("fast", 160, 212), ("charleston", 180, 212), ("dixie", 160, 210),
    ("salsa", 160, 210), ("mambo", 170, 210), ("twist", 140, 170), ("ska", 140, 200),
    ("march", 100, 130), ("polka", 100, 140), ("viene", 160, 200), ("waltz", 84, 180),
    ("swing", 110, 200), ("jazz", 100, 200), ("bigband", 110, 200), ("bossa", 118, 150),
    ("samba", 90, 130), ("chacha", 110, 130), ("rhumba", 96, 130), ("tango", 110, 130),
    ("beguine", 100, 130), ("merengue", 120, 160), ("calypso", 100, 130), ("ragtime", 80, 120),
    ("foxtrot", 100, 130), ("house", 118, 130), ("techno", 120, 140), ("trance", 125, 145),
    ("rave", 125, 150), ("disco", 110, 130), ("dance", 110, 130), ("metal", 100, 200),
    ("boogie", 110, 170), ("boggie", 110, 170), ("shuffle", 80, 130), ("blues", 70, 140),
    ("western", 100, 180), ("bluegrass", 100, 180), ("zydeco", 100, 160), ("folk", 80, 140),
    ("rock", 90, 160), ("pop", 90, 135), ("8beat", 80, 150),
]
DEFAULT_STYLE_BPM = (70.0, 170.0)
# 6/8 grooves: BPM of the dotted-quarter beat, whatever the style.
SIX_EIGHT_BPM = (55.0, 110.0)


def style_bpm_range(groove):
    """The tempo range a groove's family is played at (STYLE_BPM); 6/8 keeps
    the slow dotted-quarter range."""
    if groove["meter"] == "6/8":
        return SIX_EIGHT_BPM
    name = groove["family"].split("/")[-1].lower()
    for word, lo, hi in STYLE_BPM:
        if word in name:
            return (float(lo), float(hi))
    return DEFAULT_STYLE_BPM


def write_chart(rng, groove, family_grooves, n_bars, options=None, style_tempo=False):
    """Chart text and tick description of one song on a groove; `style_tempo`
    draws the tempo from the groove family's range (style_bpm_range)."""
    bpb, slots, time = groove["beats_per_bar"], groove["slots_per_beat"], groove["time"]
    six_eight = groove["meter"] == "6/8"
    # The generator builds its bass patterns on a slash chord's bass note, which
    # adds that note's fifth: inversions stay rare here (the MIDI writer has more).
    opts = dict({"inversion_rate": 0.04}, **(options or {}))
    plan = charts.make_plan(rng, bpb, n_bars,
                            bpm_range=style_bpm_range(groove) if style_tempo
                            else SIX_EIGHT_BPM if six_eight else (55.0, 215.0),
                            options=opts)
    # Chord slots of each bar: None = continue, else a symbol.
    slot_chords = [[None] * time for _ in range(n_bars)]
    for start, dur, root, ctype, bass in plan["chords"]:
        bar, beat = divmod(start, bpb)
        slot_chords[bar][beat * slots] = vocab.mma_symbol(root, ctype, bass)

    lines = ["// generated chart", "Time %d" % time]
    if six_eight:
        lines.append("TimeSig 6 8")
    swing = rng.random() < 0.2
    rtime = rng.choice([0, 0, 3, 6, 10])  # random timing in ticks (192 per chart beat)
    # Other instruments than the groove's own, for some songs.
    voices = []
    if rng.random() < 0.45:
        voices = [("Chord", rng.choice(procgen.COMP_PROGRAMS)), ("Arpeggio", rng.choice(procgen.COMP_PROGRAMS)),
                  ("Bass", rng.choice(procgen.BASS_PROGRAMS)), ("Walk", rng.choice(procgen.BASS_PROGRAMS))]
    for sec in plan["sections"]:
        g = groove if rng.random() < 0.6 else rng.choice(family_grooves)
        lines.append("Groove %s" % g["name"])
        if swing:
            lines.append("SwingMode On")
        if rtime:
            lines.append("AllTracks RTime %d" % rtime)
        for kind, program in voices:
            lines.append("AllTracks %s Voice %d" % (kind, program))
        onoff = lambda flag: "On" if flag else "Off"
        lines.append("AllTracks Drum %s" % onoff(sec["drums"]))
        lines.append("AllTracks Bass %s" % onoff(sec["bass"]))
        lines.append("AllTracks Walk %s" % onoff(sec["bass"]))
        for bar in range(sec["start_bar"], sec["start_bar"] + sec["bars"]):
            lines.append("Tempo %d" % int(round(plan["bar_bpm"][bar] * slots)))
            cells = [c if c is not None else "/" for c in slot_chords[bar]]
            if cells[0] == "/" and bar == sec["start_bar"]:
                # A section change repeats the sounding chord explicitly.
                cells[0] = _sounding(slot_chords, bar)
            lines.append("%d %s" % (bar + 1, " ".join(cells)))
    text = "\n".join(lines) + "\n"

    beat_ticks = MMA_TICKS * slots
    beats = [((bar * bpb + b) * beat_ticks, b + 1, bpb) for bar in range(n_bars) for b in range(bpb)]
    chords = [(s * beat_ticks, (s + d) * beat_ticks, r, t, bs) for s, d, r, t, bs in plan["chords"]]
    desc = {"beats": beats, "chords": chords, "meter": groove["meter"], "groove": groove["name"],
            "family": groove["family"], "swing_mode": swing, "rtime": rtime, "voices": voices,
            "tempo_start": round(plan["bar_bpm"][0], 2),
            "tempo_mean": round(sum(plan["bar_bpm"]) / n_bars, 2),
            "end_tick": n_bars * bpb * beat_ticks}
    return text, desc


def _sounding(slot_chords, bar):
    for b in range(bar, -1, -1):
        for c in reversed(slot_chords[b] if b < bar else slot_chords[b][:1]):
            if c is not None:
                return c
    return "z"


def run_mma(chart_path, midi_path):
    """Compiles a chart; raises CalledProcessError with the generator's message."""
    subprocess.run(["mma", "-w", "-f", midi_path, chart_path], check=True,
                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
