#!/usr/bin/env python3
"""Writes the seeds of the font fuzz target into corpus/font/: a hand-made
8 x 16 PSF1 font (each glyph a frame around the bits of its code) as a plain
file, gzipped, with 512 glyphs and a Unicode table, and as two gzip members.
Run it from anywhere; the files come out the same each time."""
import gzip
import pathlib


def glyph(code, rows=16):
    g = [0x00, 0x7E] + [0x42] * (rows - 4) + [0x7E, 0x00]
    for r in range(6, 10):
        g[r] = 0x42 | ((code >> (2 * (r - 6))) & 3) << 3
    return bytes(g)


def psf1(mode=0, rows=16):
    count = 512 if mode & 1 else 256
    data = bytes([0x36, 0x04, mode, rows]) + b"".join(glyph(c % 256, rows) for c in range(count))
    if mode & 2:  # each glyph: its code point (UCS-2, little-endian), then the end mark
        data += b"".join(c.to_bytes(2, "little") + b"\xff\xff" for c in range(count))
    return data


def gz(data):
    return gzip.compress(data, compresslevel=9, mtime=0)


out = pathlib.Path(__file__).resolve().parent / "corpus" / "font"
out.mkdir(parents=True, exist_ok=True)
plain = psf1()
seeds = {
    "plain.psf": plain,
    "plain.psf.gz": gz(plain),
    "unicode512.psf.gz": gz(psf1(3)),
    "two_members.psf.gz": gz(plain[:1000]) + gz(plain[1000:]),
}
for name, data in seeds.items():
    (out / name).write_bytes(data)
