"""Reads what the program's audio device writes into a pipe, at a sound card's
pace, and appends it to a file.

    usage: drain_audio.py <pipe> <output file> <bytes per second>

The device behind the pipe (ALSA's null device) takes audio as fast as it
comes; a full pipe makes it wait, so the program plays in about real time.
"""
import sys
import time

pipe, out, rate = sys.argv[1], sys.argv[2], float(sys.argv[3])
with open(out, "ab") as sink:
    while True:  # the device may open the pipe more than once
        with open(pipe, "rb", buffering=0) as src:
            start, total = time.monotonic(), 0
            while chunk := src.read(4096):
                sink.write(chunk)
                sink.flush()
                total += len(chunk)
                time.sleep(max(0.0, total / rate - (time.monotonic() - start)))
