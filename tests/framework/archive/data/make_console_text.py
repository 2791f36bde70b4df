#!/usr/bin/env python3
# Draws the expected picture for the console-font text test straight from the
# glyph grids in assets/font/, independently of the C++ drawing code:
# one-colour text (colour 7) at (1, 1) on a 128x7 8-bit page, each glyph
# advancing its width plus one pixel.
import os
here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, '..', '..', '..', '..')
glyphs = {}
for name in ('narrow.txt', 'wide.txt'):
    for line in open(os.path.join(root, 'assets', 'font', name)):
        if line.startswith('#') or not line.strip():
            continue
        space = line.index(' ')
        colon = line.index(':', space)
        glyphs[int(line[:space])] = line[colon + 1:].split()
TEXT = b'kuvo-3 says hi! \x8e\x97 \x9a\x9b\xcc\xcd 64k'
W, H = 128, 7
page = [['.'] * W for _ in range(H)]
x = 1
for code in TEXT:
    rows = glyphs[code]
    for gy, row in enumerate(rows):
        for gx, c in enumerate(row):
            if c == '#' and x + gx < W:
                page[1 + gy][x + gx] = '7'
    x += len(rows[0]) + 1
with open(os.path.join(here, 'console_text.txt'), 'w') as out:
    out.write('# made by make_console_text.py from assets/font; text: %r\n' % TEXT)
    for row in page:
        out.write(''.join(row) + '\n')
