"""Ground truth of a song: MIDI ticks to seconds, label files.

Both song sources describe their chords and beats in MIDI ticks.  The times
in seconds come from the tempo map of the MIDI file that is rendered, so the
labels follow every tempo change exactly as the synthesiser plays it.
"""

import bisect
import json

from . import vocab


class TempoMap:
    """Tick -> seconds for a MIDI file's set_tempo events (any track)."""

    def __init__(self, ppq, changes):
        # changes: iterable of (tick, microseconds per quarter note)
        self.ppq = ppq
        points = sorted(changes)
        if not points or points[0][0] != 0:
            points.insert(0, (0, 500000))
        ticks, tempi = [], []
        for tick, tempo in points:
            if ticks and ticks[-1] == tick:
                tempi[-1] = tempo  # the later event at the same tick wins
            else:
                ticks.append(tick)
                tempi.append(tempo)
        self.ticks = ticks
        self.tempi = tempi
        self.seconds = [0.0]
        for i in range(1, len(ticks)):
            self.seconds.append(self.seconds[-1] + (ticks[i] - ticks[i - 1]) * tempi[i - 1] / (1e6 * ppq))

    @classmethod
    def from_midi(cls, midi):
        changes = []
        for track in midi.tracks:
            tick = 0
            for msg in track:
                tick += msg.time
                if msg.type == "set_tempo":
                    changes.append((tick, msg.tempo))
        return cls(midi.ticks_per_beat, changes)

    def seconds_at(self, tick):
        i = bisect.bisect_right(self.ticks, tick) - 1
        return self.seconds[i] + (tick - self.ticks[i]) * self.tempi[i] / (1e6 * self.ppq)


def to_seconds(desc, tempo_map, time_scale, duration):
    """Turn a tick description into the truth record of a rendered song.

    desc: {"beats": [(tick, beat_in_bar, beats_per_bar)], "chords":
    [(start_tick, end_tick, root, type, bass)]}.  time_scale divides every
    time (the detuning renders the song faster or slower).  Gaps between
    chords, before the first and after the last, become "N" segments, so the
    chord segments cover 0 .. duration without holes.
    """
    def sec(tick):
        return tempo_map.seconds_at(tick) / time_scale

    beats = [{"time": round(sec(t), 6), "beat_in_bar": b, "beats_per_bar": n}
             for t, b, n in desc["beats"] if sec(t) < duration]

    chords = []
    cursor = 0.0

    def push(start, end, root, ctype, bass):
        start, end = max(start, 0.0), min(end, duration)
        if end - start <= 1e-6:
            return
        if chords and chords[-1]["label"] == vocab.label(root, ctype, bass) and abs(chords[-1]["end"] - start) < 1e-6:
            chords[-1]["end"] = round(end, 6)
            return
        chords.append({"start": round(start, 6), "end": round(end, 6),
                       "root": root if ctype != vocab.NO_CHORD else -1,
                       "type": ctype, "bass": bass,
                       "label": vocab.label(root, ctype, bass)})

    for start_tick, end_tick, root, ctype, bass in sorted(desc["chords"]):
        start, end = sec(start_tick), sec(end_tick)
        if start > cursor + 1e-6:
            push(cursor, start, -1, vocab.NO_CHORD, 0)
        push(start, end, root, ctype, bass)
        cursor = max(cursor, end)
    if cursor < duration:
        push(cursor, duration, -1, vocab.NO_CHORD, 0)
    return {"beats": beats, "chords": chords}


def write_labels(path_stem, record):
    """Writes <stem>.json (everything), <stem>.lab (chords) and <stem>.beats."""
    with open(path_stem + ".json", "w") as f:
        json.dump(record, f, indent=1)
    with open(path_stem + ".lab", "w") as f:
        for c in record["chords"]:
            f.write("%.6f\t%.6f\t%s\n" % (c["start"], c["end"], c["label"]))
    with open(path_stem + ".beats", "w") as f:
        for b in record["beats"]:
            f.write("%.6f\t%d\n" % (b["time"], b["beat_in_bar"]))


def read_truth(path_json):
    with open(path_json) as f:
        return json.load(f)
