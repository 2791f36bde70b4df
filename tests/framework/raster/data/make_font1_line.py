#!/usr/bin/env python3
"""Draws font1_line.txt: two lines of text in the 5x5 built-in font, straight
from its glyph rows, with spacing 1; '#' is ink. Run from this folder."""

ROWS = {
    ' ': "00 00 00 00 00", '!': "04 04 04 00 04", '#': "0a 1f 0a 1f 0a", '%': "11 02 04 08 11",
    '&': "08 14 1d 12 0d", '-': "00 00 1f 00 00", '2': "1f 01 1f 10 1f", '3': "1f 01 07 01 1f",
    '4': "11 11 1f 01 01", ':': "00 04 00 04 00", '?': "1f 01 07 00 04", 'K': "12 14 18 14 12",
    'a': "1f 11 1f 11 11", 'f': "1f 10 1e 10 10", 'i': "0e 04 04 04 0e", 'k': "12 14 18 14 12",
    'n': "11 19 15 13 11", 'o': "0e 11 11 11 0e", 's': "0f 10 0e 01 1e", 't': "1f 04 04 04 04",
    'u': "11 11 11 11 0e", 'v': "11 11 11 0a 04", 'y': "11 11 0e 04 04", '{': "04 04 08 04 04",
    '}': "04 04 02 04 04",
}
TEXT = ["Kuvo-3 {ok}: 42%", "#tiny & fast?"]
WIDTH = 6 * len(TEXT[0])
grid = [['.'] * WIDTH for _ in range(11)]
for line, text in enumerate(TEXT):
    for i, ch in enumerate(text):
        for y, byte in enumerate(ROWS[ch].split()):
            for c in range(5):
                if int(byte, 16) & (0x10 >> c):
                    grid[line * 6 + y][i * 6 + c] = '#'
with open("font1_line.txt", "w") as f:
    f.write("; made by make_font1_line.py\n")
    for row in grid:
        f.write(''.join(row) + "\n")
