#!/usr/bin/env python3
"""Draws the program's icons as 16-colour Windows icon files (.ico: 4-bit
images with a transparency mask) and 32x32 PNG copies for the desktop.

    draw_icons.py [OUTPUT_DIR]     (default: this script's folder)
    draw_icons.py --check DIR      exit status 1 if DIR's icons are not these

128 mainframe.ico: a white speech bubble holding a question mark (32x32, 16x16)
130 small_art.ico: a computer screen showing coloured lettering (32x32)
131 spare.ico:     a sheet of written paper with a speech bubble (32x32)

Only the standard library: the output must not depend on what is installed.
"""
import os
import struct
import sys
import zlib

# The 16 colours of the platform's standard palette, by index.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)
CLEAR = None  # transparent


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def put(self, x, y, c):
        if 0 <= x < self.size and 0 <= y < self.size:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, c):  # inclusive corners
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.put(x, y, c)

    def shape(self, inside, fill, outline=BLACK):
        """Fills the pixels whose centre inside(x, y) accepts and draws a
        one-pixel outline on those that touch a pixel outside."""
        n = self.size
        mask = [[inside(x + 0.5, y + 0.5) for x in range(n)] for y in range(n)]
        for y in range(n):
            for x in range(n):
                if not mask[y][x]:
                    continue
                edge = any(not (0 <= x + dx < n and 0 <= y + dy < n and mask[y + dy][x + dx])
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                self.put(x, y, outline if edge else fill)

    def glyph(self, x0, y0, rows, c):
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch == '#':
                    self.put(x0 + dx, y0 + dy, c)


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def triangle(a, b, c):
    def side(p, q, r):
        return (r[0] - p[0]) * (q[1] - p[1]) - (r[1] - p[1]) * (q[0] - p[0])

    def inside(x, y):
        d = (side(a, b, (x, y)), side(b, c, (x, y)), side(c, a, (x, y)))
        return all(v >= 0 for v in d) or all(v <= 0 for v in d)
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


QUESTION_BIG = [
    "..####..",
    ".######.",
    "##....##",
    "......##",
    ".....##.",
    "....##..",
    "...##...",
    "...##...",
    "........",
    "...##...",
    "...##...",
]
QUESTION_SMALL = [
    ".##.",
    "#..#",
    "...#",
    "..#.",
    "....",
    "..#.",
]
# 3x5 capitals for the lettering on the screen.
LETTERS = {
    'G': ["###", "#..", "#.#", "#.#", "###"],
    'A': [".#.", "#.#", "###", "#.#", "#.#"],
    'B': ["##.", "#.#", "##.", "#.#", "##."],
    'L': ["#..", "#..", "#..", "#..", "###"],
    'E': ["###", "#..", "##.", "#..", "###"],
    'W': ["#.#", "#.#", "#.#", "###", "#.#"],
    'I': ["###", ".#.", ".#.", ".#.", "###"],
    'T': ["###", ".#.", ".#.", ".#.", ".#."],
}


def bubble_big():
    c = Canvas(32)
    c.shape(union(ellipse(16, 12.5, 15, 11), triangle((7, 18), (3, 31), (15, 22))), WHITE)
    c.glyph(12, 7, QUESTION_BIG, BLACK)
    return c


def bubble_small():
    c = Canvas(16)
    c.shape(union(ellipse(8, 6.5, 7.5, 6), triangle((3.5, 9.5), (1.5, 16), (8, 11.5))), WHITE)
    c.glyph(6, 3, QUESTION_SMALL, BLACK)
    return c


def screen():
    c = Canvas(32)
    c.shape(lambda x, y: 1 <= x <= 31 and 2 <= y <= 25, SILVER)  # the monitor's case
    c.rect(4, 5, 27, 21, BLACK)                                   # the screen
    c.rect(3, 22, 28, 22, GREY)
    colours = [RED, YELLOW, LIME, CYAN, MAGENTA, WHITE]
    for row, word in enumerate(("GAB", "BLE", "WIT")):
        for i, ch in enumerate(word):
            colour = colours[(row * 3 + i) % len(colours)]
            c.glyph(7 + row * 3 + i * 5, 7 + row * 5, LETTERS[ch], colour)
    c.shape(lambda x, y: 12 <= x <= 20 and 25 <= y <= 28, GREY)   # the neck
    c.shape(lambda x, y: 6 <= x <= 26 and 28 <= y <= 31, SILVER)  # the foot
    c.put(26, 24, LIME)                                           # the power light
    return c


def paper():
    c = Canvas(32)
    fold = 7
    c.shape(lambda x, y: 3 <= x <= 25 and 1 <= y <= 31 and (x - 25) + (1 + fold - y) <= fold - 0.5,
            WHITE)
    for i in range(fold):                                         # the turned-down corner
        c.rect(25 - fold + 1 + i, 1 + i, 25 - fold + 1 + i, fold, SILVER)
    for y, (x0, x1) in zip(range(6, 30, 3), ((6, 16), (6, 21), (6, 19), (6, 22),
                                             (6, 14), (6, 20), (6, 17), (6, 12))):
        c.rect(x0, y, x1, y, NAVY)
    c.shape(union(ellipse(24, 21, 7.5, 6), triangle((19, 24), (16, 31), (24, 26))), YELLOW)
    c.glyph(22, 18, QUESTION_SMALL, RED)
    return c


def ico_image(canvas):
    n = canvas.size
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor_row = (n // 2 + 3) // 4 * 4
    and_row = ((n + 7) // 8 + 3) // 4 * 4
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(n)):  # bottom-up
        row = canvas.px[y]
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(row):
            index = 0 if c is CLEAR else c
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def ico_bytes(canvases):
    images = [ico_image(c) for c in canvases]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in zip(canvases, images):
        out += struct.pack('<BBBBHHII', c.size, c.size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


def png_bytes(canvas):
    raw = bytearray()
    for row in canvas.px:
        raw.append(0)
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is CLEAR else bytes(PALETTE[c] + (255,))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack('>IIBBBBB', canvas.size, canvas.size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def png_pixels(data):
    """The header and the uncompressed rows of a PNG of ours: what must match
    (the compressed bytes may differ from one zlib to another)."""
    pos, header, idat = 8, b'', b''
    while pos < len(data):
        n = struct.unpack('>I', data[pos:pos + 4])[0]
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        if kind == b'IHDR':
            header = body
        elif kind == b'IDAT':
            idat += body
        pos += 12 + n
    return header, zlib.decompress(idat)


def files():
    icons = {
        'mainframe': [bubble_big(), bubble_small()],
        'small_art': [screen()],
        'spare': [paper()],
    }
    for name, canvases in icons.items():
        yield name + '.ico', ico_bytes(canvases)
        yield name + '.png', png_bytes(canvases[0])


def main():
    if len(sys.argv) == 3 and sys.argv[1] == '--check':
        bad = []
        for name, data in files():
            with open(os.path.join(sys.argv[2], name), 'rb') as f:
                kept = f.read()
            same = png_pixels(kept) == png_pixels(data) if name.endswith('.png') else kept == data
            if not same:
                bad.append(name)
        if bad:
            print('not what draw_icons.py draws (run it again):', ' '.join(bad))
            return 1
        return 0
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, data in files():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
