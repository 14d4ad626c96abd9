#!/usr/bin/env python3
"""Writes the program's two images into resources/images/:
logo.svg (level bars in a rounded square, 800 by 800 viewBox) and
picture.png (a note shape on a transparent background; the program draws
it as a black silhouette of its alpha channel).

Run from anywhere: python3 tools/images/make_images.py
"""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parents[2] / "resources" / "images"


def logo_svg():
    heights = [260, 420, 540, 360, 220]
    bars = []
    for i, h in enumerate(heights):
        x = 170 + i * 100
        bars.append(f'<rect x="{x}" y="{400 - h / 2:.0f}" width="60" height="{h}" rx="30" fill="#4b4b4b"/>')
    return ('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 800 800">\n'
            '<rect x="40" y="40" width="720" height="720" rx="120" fill="none" stroke="#969696" stroke-width="40"/>\n'
            + "\n".join(bars) + "\n</svg>\n")


def coverage(x, y):
    """Alpha of the note shape at (x, y) on a 128 by 128 canvas, 0..1."""
    # head: a tilted ellipse
    cx, cy, a, b, t = 48.0, 96.0, 24.0, 16.0, math.radians(-25)
    dx, dy = x - cx, y - cy
    u = dx * math.cos(t) - dy * math.sin(t)
    v = dx * math.sin(t) + dy * math.cos(t)
    if (u / a) ** 2 + (v / b) ** 2 <= 1.0:
        return 1.0
    # stem
    if 66.0 <= x <= 74.0 and 16.0 <= y <= 92.0:
        return 1.0
    # flag: a band curving down from the top of the stem
    if 74.0 <= x <= 104.0:
        top = 16.0 + (x - 74.0) * 0.9
        if top <= y <= top + 14.0:
            return 1.0
    return 0.0


def picture_png(size=128, samples=4):
    rows = []
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            acc = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    acc += coverage(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples)
            alpha = round(255 * acc / (samples * samples))
            row += bytes([40, 40, 40, alpha])
        rows.append(bytes(row))

    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data
                + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / "logo.svg").write_text(logo_svg())
    (OUT / "picture.png").write_bytes(picture_png())
