#!/usr/bin/env python3
"""Draws the bundle icons (a sun over a solar panel) into desktop-icons/.

Plain Python with zlib: PNG files are written by hand, and the ICO holds 16, 32 and 48 px
images as 32-bit bitmaps and the 256 px one as PNG. Run from anywhere:
    python3 context/tools/make_icons.py
"""
import math
import os
import struct
import zlib

SUN = (0xFF, 0xC8, 0x2E)
RAY = (0xFF, 0xB3, 0x1A)
FRAME = (0x2B, 0x3A, 0x55)
CELL = (0x2F, 0x6F, 0xD6)
CELL_LIGHT = (0x5B, 0x95, 0xEE)
LEG = (0x5A, 0x63, 0x70)

SUN_C = (0.62, 0.28)
SUN_R = 0.15
# The panel is a parallelogram: origin at its bottom-left corner, U along the bottom edge,
# V up to the top-left corner.
P_O = (0.08, 0.80)
P_U = (0.72, 0.0)
P_V = (0.10, -0.30)
DET = P_U[0] * P_V[1] - P_U[1] * P_V[0]


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


RAYS = []
for k in range(8):
    a = k * math.pi / 4 + math.pi / 8
    RAYS.append((SUN_C[0] + 0.20 * math.cos(a), SUN_C[1] + 0.20 * math.sin(a),
                 SUN_C[0] + 0.27 * math.cos(a), SUN_C[1] + 0.27 * math.sin(a)))


def sample(x, y):
    """Colour at a point of the unit square (y down), or None where transparent."""
    # Panel and its stand are in front of the sun.
    qx, qy = x - P_O[0], y - P_O[1]
    u = (qx * P_V[1] - qy * P_V[0]) / DET
    v = (P_U[0] * qy - P_U[1] * qx) / DET
    if 0.0 <= u <= 1.0 and 0.0 <= v <= 1.0:
        if u < 0.035 or u > 0.965 or v < 0.07 or v > 0.93:
            return FRAME
        if any(abs(u - k / 4) < 0.014 for k in (1, 2, 3)) or abs(v - 0.5) < 0.03:
            return FRAME
        return CELL_LIGHT if (u * 4 % 1.0) + (1.0 - v) * 0.6 < 0.45 else CELL
    if 0.42 <= x <= 0.50 and 0.80 <= y <= 0.92:
        return LEG
    if 0.30 <= x <= 0.62 and 0.90 <= y <= 0.94:
        return LEG
    if math.hypot(x - SUN_C[0], y - SUN_C[1]) <= SUN_R:
        return SUN
    for r in RAYS:
        if seg_dist(x, y, *r) <= 0.022:
            return RAY
    return None


def render(size):
    """RGBA rows, top to bottom, supersampled for smooth edges."""
    n = 4 if size <= 64 else 3
    rows = []
    for j in range(size):
        row = bytearray()
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(n):
                for si in range(n):
                    c = sample((i + (si + 0.5) / n) / size, (j + (sj + 0.5) / n) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            if acc[3]:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], 255 * acc[3] // (n * n)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(size, rows):
    raw = b"".join(b"\0" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    mask = bytearray()
    stride = ((size + 31) // 32) * 4
    for r in reversed(rows):  # bitmaps run bottom to top
        bits = bytearray(stride)
        for i in range(size):
            red, green, blue, alpha = r[4 * i:4 * i + 4]
            pixels += bytes((blue, green, red, alpha))
            if alpha == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop-icons")
    os.makedirs(out, exist_ok=True)
    cache = {}

    def rows(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256), ("icon.png", 512)):
        with open(os.path.join(out, name), "wb") as f:
            f.write(png(size, rows(size)))
    images = [(s, bmp_entry(s, rows(s))) for s in (16, 32, 48)] + [(256, png(256, rows(256)))]
    with open(os.path.join(out, "icon.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
