#!/usr/bin/env python3
"""Draws the program's icons as 16-colour Windows icon files (.ico: 4-bit
images with a transparency mask) and 32x32 PNG copies, and the desktop's
icons of the program and of a phrase file: PNGs of every hicolor size and
SVGs, all from the same shapes, under hicolor/.

    draw_icons.py [OUTPUT_DIR]          (default: this script's folder)
    draw_icons.py --check DIR [PREFIX]  exit status 1 if DIR's icons (those
                                        whose path begins with PREFIX) are
                                        not these; e.g. --check
                                        /usr/share/icons hicolor/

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


# ---- the drawings: shapes in a square of `units` units, painted in order ----
# One description serves every output: the .ico images and the 32-pixel PNGs
# sample it once at each pixel's centre (so they stay the pixel art they
# always were), the other PNG sizes average many samples a pixel, and the
# SVG states the same shapes.

class Polygon:
    """A convex polygon, its edges included."""
    def __init__(self, *points):
        self.points = points
        xs, ys = [p[0] for p in points], [p[1] for p in points]
        self.bounds = (min(xs), min(ys), max(xs), max(ys))

    def inside(self, x, y):
        p = self.points
        d = [(p[(i + 1) % len(p)][0] - p[i][0]) * (y - p[i][1]) - (p[(i + 1) % len(p)][1] - p[i][1]) * (x - p[i][0])
             for i in range(len(p))]
        return all(v >= 0 for v in d) or all(v <= 0 for v in d)

    def svg(self, extra=''):
        # Turning the way an ellipse is drawn: some renderers merge a clip
        # path's shapes into one path, where opposite turns would cancel.
        p = self.points
        area = sum(p[i - 1][0] * p[i][1] - p[i][0] * p[i - 1][1] for i in range(len(p)))
        points = p if area > 0 else p[::-1]
        return '<polygon points="%s"%s/>' % (' '.join('%g,%g' % q for q in points), extra)


class Ellipse:
    def __init__(self, cx, cy, rx, ry):
        self.cx, self.cy, self.rx, self.ry = cx, cy, rx, ry
        self.bounds = (cx - rx, cy - ry, cx + rx, cy + ry)

    def inside(self, x, y):
        return ((x - self.cx) / self.rx) ** 2 + ((y - self.cy) / self.ry) ** 2 <= 1.0

    def svg(self, extra=''):
        return '<ellipse cx="%g" cy="%g" rx="%g" ry="%g"%s/>' % (self.cx, self.cy, self.rx, self.ry, extra)


class Union:
    def __init__(self, *parts):
        self.parts = parts
        self.bounds = tuple(f(p.bounds[i] for p in parts) for i, f in enumerate((min, min, max, max)))

    def inside(self, x, y):
        return any(s.inside(x, y) for s in self.parts)

    def svg(self, extra=''):
        return ''.join(s.svg(extra) for s in self.parts)


def box(x0, y0, x1, y1):
    return Polygon((x0, y0), (x1, y0), (x1, y1), (x0, y1))


OFFSETS = ((1, 0), (-1, 0), (0, 1), (0, -1))


class Drawing:
    """Layers painted in order: a shape filled and given a one-unit outline
    on its inner edge, or plain squares of whole units (rectangles, glyphs,
    single pixels)."""
    def __init__(self, units):
        self.units = units
        self.layers = []

    def shape(self, s, fill, outline=BLACK):
        self.layers.append(('shape', s, fill, outline))

    def rect(self, x0, y0, x1, y1, c):  # inclusive corners, in whole units
        self.layers.append(('rect', (x0, y0, x1 + 1, y1 + 1), c))

    def put(self, x, y, c):
        self.rect(x, y, x, y, c)

    def glyph(self, x0, y0, rows, c):
        for dy, row in enumerate(rows):
            x = 0
            while x < len(row):  # one rectangle per run of '#'
                if row[x] != '#':
                    x += 1
                    continue
                run = x
                while x < len(row) and row[x] == '#':
                    x += 1
                self.rect(x0 + run, y0 + dy, x0 + x - 1, y0 + dy, c)

    def colour_at(self, x, y):
        """The palette index at the point (x, y), or CLEAR."""
        n = self.units
        colour = CLEAR
        for layer in self.layers:
            if layer[0] == 'rect':
                x0, y0, x1, y1 = layer[1]
                if x0 <= x < x1 and y0 <= y < y1:
                    colour = layer[2]
            else:
                s, fill, outline = layer[1:]
                x0, y0, x1, y1 = s.bounds  # nothing outside them: a quick no
                if x0 <= x <= x1 and y0 <= y <= y1 and s.inside(x, y):
                    edge = any(not (0 <= x + dx < n and 0 <= y + dy < n and s.inside(x + dx, y + dy))
                               for dx, dy in OFFSETS)
                    colour = outline if edge else fill
        return colour

    def pixels(self):
        """One palette index (or CLEAR) a unit, sampled at its centre: the
        drawing's own pixel art."""
        return [[self.colour_at(x + 0.5, y + 0.5) for x in range(self.units)] for y in range(self.units)]

    def rgba(self, size, samples):
        """size x size pixels of (r, g, b, a), each the mean of samples x
        samples points; at the drawing's own size with one sample, exactly
        its pixel art."""
        scale = self.units / size
        offsets = [(i + 0.5) / samples for i in range(samples)]
        rows = []
        for py in range(size):
            row = []
            for px in range(size):
                r = g = b = a = 0
                for oy in offsets:
                    for ox in offsets:
                        c = self.colour_at((px + ox) * scale, (py + oy) * scale)
                        if c is not CLEAR:
                            cr, cg, cb = PALETTE[c]
                            r, g, b, a = r + cr, g + cg, b + cb, a + 1
                n = samples * samples
                row.append((0, 0, 0, 0) if a == 0 else
                           ((2 * r + a) // (2 * a), (2 * g + a) // (2 * a), (2 * b + a) // (2 * a),
                            (510 * a + n) // (2 * n)))
            rows.append(row)
        return rows

    def svg(self):
        n = self.units
        defs, body = [], []
        for i, layer in enumerate(self.layers):
            if layer[0] == 'rect':
                x0, y0, x1, y1 = layer[1]
                body.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                            % (x0, y0, x1 - x0, y1 - y0, hex_colour(layer[2])))
                continue
            s, fill, outline = layer[1:]
            # The fill covers the points whose four neighbours one unit away
            # are in the shape and on the canvas: the shape moved by each
            # offset, and the canvas less a unit all round, as nested clips.
            clips = ['<clipPath id="s%d-%d">%s</clipPath>' % (i, k, s.svg(' transform="translate(%d %d)"' % d))
                     for k, d in enumerate(OFFSETS)]
            clips.append('<clipPath id="s%d-%d"><rect x="1" y="1" width="%d" height="%d"/></clipPath>'
                         % (i, len(OFFSETS), n - 2, n - 2))
            defs += clips
            inner = '<g fill="%s">%s</g>' % (hex_colour(fill), s.svg())
            for k in reversed(range(len(clips))):
                inner = '<g clip-path="url(#s%d-%d)">%s</g>' % (i, k, inner)
            body.append('<g fill="%s">%s</g>' % (hex_colour(outline), s.svg()))
            body.append(inner)
        return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
                '<defs>\n%s\n</defs>\n%s\n</svg>\n' % (n, n, n, n, '\n'.join(defs), '\n'.join(body))).encode()


def hex_colour(c):
    return '#%02x%02x%02x' % PALETTE[c]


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
    c = Drawing(32)
    c.shape(Union(Ellipse(16, 12.5, 15, 11), Polygon((7, 18), (3, 31), (15, 22))), WHITE)
    c.glyph(12, 7, QUESTION_BIG, BLACK)
    return c


def bubble_small():  # the same bubble drawn anew for 16 pixels, not scaled down
    c = Drawing(16)
    c.shape(Union(Ellipse(8, 6.5, 7.5, 6), Polygon((3.5, 9.5), (1.5, 16), (8, 11.5))), WHITE)
    c.glyph(6, 3, QUESTION_SMALL, BLACK)
    return c


def screen():
    c = Drawing(32)
    c.shape(box(1, 2, 31, 25), SILVER)                            # the monitor's case
    c.rect(4, 5, 27, 21, BLACK)                                   # the screen
    c.rect(3, 22, 28, 22, GREY)
    colours = [RED, YELLOW, LIME, CYAN, MAGENTA, WHITE]
    for row, word in enumerate(("GAB", "BLE", "WIT")):
        for i, ch in enumerate(word):
            colour = colours[(row * 3 + i) % len(colours)]
            c.glyph(7 + row * 3 + i * 5, 7 + row * 5, LETTERS[ch], colour)
    c.shape(box(12, 25, 20, 28), GREY)                            # the neck
    c.shape(box(6, 28, 26, 31), SILVER)                           # the foot
    c.put(26, 24, LIME)                                           # the power light
    return c


def paper():
    c = Drawing(32)
    fold = 7
    # The sheet, its top right corner cut off along x - y = 23.5.
    c.shape(Polygon((3, 1), (24.5, 1), (25, 1.5), (25, 31), (3, 31)), WHITE)
    for i in range(fold):                                         # the turned-down corner
        c.rect(25 - fold + 1 + i, 1 + i, 25 - fold + 1 + i, fold, SILVER)
    for y, (x0, x1) in zip(range(6, 30, 3), ((6, 16), (6, 21), (6, 19), (6, 22),
                                             (6, 14), (6, 20), (6, 17), (6, 12))):
        c.rect(x0, y, x1, y, NAVY)
    c.shape(Union(Ellipse(24, 21, 7.5, 6), Polygon((19, 24), (16, 31), (24, 26))), YELLOW)
    c.glyph(22, 18, QUESTION_SMALL, RED)
    return c


def ico_image(drawing):
    n = drawing.units
    header = struct.pack('<IiiHHIIiiII', 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
    xor_row = (n // 2 + 3) // 4 * 4
    and_row = ((n + 7) // 8 + 3) // 4 * 4
    xor = bytearray()
    mask = bytearray()
    px = drawing.pixels()
    for y in reversed(range(n)):  # bottom-up
        line = bytearray(xor_row)
        bits = bytearray(and_row)
        for x, c in enumerate(px[y]):
            index = 0 if c is CLEAR else c
            line[x // 2] |= index << (4 if x % 2 == 0 else 0)
            if c is CLEAR:
                bits[x // 8] |= 0x80 >> (x % 8)
        xor += line
        mask += bits
    return header + palette + bytes(xor) + bytes(mask)


def ico_bytes(drawings):
    images = [ico_image(d) for d in drawings]
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for d, data in zip(drawings, images):
        out += struct.pack('<BBBBHHII', d.units, d.units, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b''.join(images)


def png_bytes(rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data
                + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack('>IIBBBBB', len(rows), len(rows), 8, 6, 0, 0, 0)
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


# The desktop's sizes (freedesktop's hicolor theme). At its drawing's own
# size an icon is that drawing's pixel art; at the others each pixel is the
# mean of n x n points of the same shapes: 4 x 4 up to 64 pixels, 2 x 2
# above, where a pixel is at most a quarter of a unit (and 4 x 4 would take
# the script half a minute).
DESKTOP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def desktop_png(drawing, size):
    samples = 1 if size == drawing.units else 4 if size <= 64 else 2
    return png_bytes(drawing.rgba(size, samples))


def files():
    """(path under the output folder, bytes) of every file drawn."""
    icons = {
        'mainframe': [bubble_big(), bubble_small()],
        'small_art': [screen()],
        'spare': [paper()],
    }
    for name, drawings in icons.items():
        yield name + '.ico', ico_bytes(drawings)
        yield name + '.png', png_bytes(drawings[0].rgba(32, 1))
    # The desktop's icons: the program (128) and the phrase file (131).
    # 16 pixels of the program is its own small drawing, as in its .ico.
    for context, name, drawings in (('apps', 'gabblewit', icons['mainframe']),
                                    ('mimetypes', 'text-x-gabblewit-phrase', icons['spare'])):
        for size in DESKTOP_SIZES:
            drawing = next((d for d in drawings if d.units == size), drawings[0])
            yield 'hicolor/%dx%d/%s/%s.png' % (size, size, context, name), desktop_png(drawing, size)
        yield 'hicolor/scalable/%s/%s.svg' % (context, name), drawings[0].svg()


def main():
    args = sys.argv[1:]
    if len(args) in (2, 3) and args[0] == '--check':
        within = args[2] if len(args) == 3 else ''
        bad = []
        for name, data in files():
            if not name.startswith(within):
                continue
            try:
                with open(os.path.join(args[1], name), 'rb') as f:
                    kept = f.read()
            except OSError:
                bad.append(name + ' (missing)')
                continue
            same = png_pixels(kept) == png_pixels(data) if name.endswith('.png') else kept == data
            if not same:
                bad.append(name)
        if bad:
            print('not what draw_icons.py draws (run it again):', ' '.join(bad))
            return 1
        return 0
    out = args[0] if args else os.path.dirname(os.path.abspath(__file__))
    for name, data in files():
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as f:
            f.write(data)
    return 0


if __name__ == '__main__':
    sys.exit(main())
