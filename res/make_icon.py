#!/usr/bin/env python3
"""Draws the application icon and writes it as Tesmar.ico.

Thirteen images, in directory order: 48, 32, 24 and 16 pixels at 4 and then
8 bits per pixel with a transparency mask, a 256-pixel PNG, then 48, 32, 24
and 16 pixels at 32 bits with alpha. The picture is a blue tile carrying a
page whose name line is being rewritten by an orange pen.

Usage: make_icon.py [OUTPUT]   (default: Tesmar.ico beside this script)
"""
import os
import struct
import sys
import zlib

SAMPLES = 4  # supersampling per axis


def rounded_box(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def pen(x, y):
    # A bar along the diagonal from (0.52, 0.88) to (0.92, 0.48).
    u = ((x - 0.52) - (y - 0.88)) / 2 ** 0.5 / (0.4 * 2 ** 0.5)
    v = ((x - 0.52) + (y - 0.88)) / 2 ** 0.5
    return 0.0 <= u <= 1.0 and abs(v) <= 0.055


def colour_at(x, y):
    """RGBA of the picture at (x, y) in the unit square; None is transparent."""
    if pen(x, y):
        u = ((x - 0.52) - (y - 0.88)) / 0.8
        return (40, 40, 40) if u < 0.12 else (240, 140, 20)
    if 0.26 <= x <= 0.70 and 0.18 <= y <= 0.84:
        if x > 0.58 and y < 0.18 + (x - 0.58):  # the folded corner
            return (150, 170, 200) if y > 0.18 + (x - 0.58) - 0.12 else None
        for top in (0.36, 0.48, 0.60):
            if top <= y <= top + 0.05 and 0.32 <= x <= 0.64:
                return (200, 30, 30) if top == 0.36 else (120, 120, 120)
        return (255, 255, 255)
    if rounded_box(x, y, 0.04, 0.04, 0.96, 0.96, 0.18):
        return (30, 90, 200) if y > 0.5 else (50, 120, 230)
    return None


def render(size):
    """Rows top-down of (r, g, b, a) at this size, by supersampling."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
            if a:
                row.append((r // a, g // a, b // a, 255 * a // SAMPLES ** 2))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


VGA = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
       (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
CUBE = ([(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
        + [(i * 255 // 39,) * 3 for i in range(40)])


def nearest(palette, colour):
    return min(range(len(palette)),
               key=lambda i: sum((p - c) ** 2 for p, c in zip(palette[i], colour[:3])))


def mask_rows(rows, use_alpha):
    size = len(rows)
    stride = ((size + 31) // 32) * 4
    data = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, px in enumerate(row):
            if use_alpha and px[3] < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        data += bytes(bits)
    return data


def bitmap(rows, bits):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, 0, 0)
    if bits == 32:
        pixels = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
        return header + pixels + mask_rows(rows, use_alpha=False)
    palette = VGA if bits == 4 else CUBE
    colours = b"".join(bytes((c[2], c[1], c[0], 0)) for c in palette)
    stride = ((size * bits + 31) // 32) * 4
    pixels = b""
    for row in reversed(rows):
        line = bytearray(stride)
        for x, p in enumerate(row):
            index = 0 if p[3] < 128 else nearest(palette, p)
            if bits == 4:
                line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            else:
                line[x] = index
        pixels += bytes(line)
    return header + colours + pixels + mask_rows(rows, use_alpha=True)


def png(rows):
    size = len(rows)
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


IMAGES = [(48, 4), (32, 4), (24, 4), (16, 4), (48, 8), (32, 8), (24, 8), (16, 8),
          (256, 32), (48, 32), (32, 32), (24, 32), (16, 32)]


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "Tesmar.ico")
    pictures = {size: render(size) for size in {s for s, _ in IMAGES}}
    bodies = [png(pictures[s]) if s == 256 else bitmap(pictures[s], b) for s, b in IMAGES]
    directory = struct.pack("<HHH", 0, 1, len(IMAGES))
    offset = 6 + 16 * len(IMAGES)
    for (size, bits), body in zip(IMAGES, bodies):
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0,
                                 1, bits, len(body), offset)
        offset += len(body)
    with open(output, "wb") as f:
        f.write(directory + b"".join(bodies))


if __name__ == "__main__":
    main()
