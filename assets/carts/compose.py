#!/usr/bin/env python3
"""Writes our carts (*.k3 beside this script) from the programs in src/ and
the sprites, sound effects and songs below. Run it after changing either;
the generator packs the .k3 files into data.pod."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = "kuvo-3 cartridge // https://kuvo3.example/\nversion 19\n"

NOTE = {"c": 0, "c#": 1, "d": 2, "d#": 3, "e": 4, "f": 5, "f#": 6, "g": 7, "g#": 8, "a": 9, "a#": 10, "b": 11}
TRI, TILT, SAW, SQR, PULSE, ORGAN, NOISE, PHASER = range(8)
NONE, SLIDE, VIB, DROP, FIN, FOUT, ARPF, ARPS = range(8)


def pitch(name):
    """'c2' -> 24; octaves 0..5."""
    return 12 * int(name[-1]) + NOTE[name[:-1]]


def sfx(speed, notes, loop=(0, 0)):
    """notes: list of (pitch name or None, wave, volume, effect)."""
    line = "%02x%02x%02x%02x" % (0, speed, loop[0], loop[1])
    for i in range(32):
        if i < len(notes) and notes[i] and notes[i][0] is not None:
            p, w, v, e = notes[i]
            line += "%02x%x%x%x" % (pitch(p) if isinstance(p, str) else p, w, v, e)
        else:
            line += "00000"
    return line


def seq(text, wave, vol, eff=NONE):
    """'c2 . e2 g2' -> notes; '.' is a rest, '-' holds by repeating."""
    out, last = [], None
    for tok in text.split():
        if tok == ".":
            out.append(None)
        elif tok == "-":
            out.append((last, wave, vol, NONE) if last else None)
        else:
            last = tok
            out.append((tok, wave, vol, eff))
    return out


def sprites(defs):
    """defs: {index: 8 strings of 8 hex digits}; returns the __gfx__ rows
    down to the last one used."""
    rows = [["0"] * 128 for _ in range(128)]
    top = 0
    for n, art in defs.items():
        sx, sy = (n % 16) * 8, (n // 16) * 8
        for y, r in enumerate(art):
            for x, ch in enumerate(r):
                rows[sy + y][sx + x] = ch
        top = max(top, sy + 8)
    return ["".join(r) for r in rows[:top]]


def music(patterns):
    """patterns: list of (flags, [sfx or None] * 4)."""
    out = []
    for flags, chans in patterns:
        vals = [c if c is not None else 0x41 + i for i, c in enumerate(chans)]
        out.append("%02x %02x%02x%02x%02x" % (flags, *vals))
    return out


def write_cart(name, code, gfx=(), sfxs=(), songs=()):
    parts = [HEADER, "__lua__\n", code.rstrip("\n") + "\n"]
    if gfx:
        parts += ["__gfx__\n"] + [r + "\n" for r in gfx]
    if sfxs:
        parts += ["__sfx__\n"] + [r + "\n" for r in sfxs]
    if songs:
        parts += ["__music__\n"] + [r + "\n" for r in songs]
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write("".join(parts))


def src(name):
    with open(os.path.join(HERE, "src", name)) as f:
        return f.read()


# ---------------------------------------------------------------- system cart
# Sound effect 0 is the boot chime: a bright triangle arpeggio that rings out.
boot = [("c3", TRI, 5, NONE), ("g3", TRI, 5, NONE), ("c4", TRI, 6, NONE), ("e4", TRI, 6, NONE),
        ("g4", TRI, 7, NONE), ("g4", TRI, 6, NONE), ("c4", ORGAN, 5, FOUT), (None,)]
boot = [n if n[0] else None for n in boot]
write_cart("system.k3", "", sfxs=[sfx(7, boot)])

# ---------------------------------------------------------------- star harvest
HARVEST_GFX = {
    1: ["00077000", "0007c000", "0067c600", "067cc760", "67cccc76", "6d7777d6", "0d0880d0", "00000000"],
    2: ["000a0000", "000a0000", "00a9a000", "aa999aa0", "0a999a00", "00a0a000", "0a000a00", "00000000"],
    3: ["00444400", "0445f440", "44f44544", "4454f444", "45444454", "44f44440", "04445400", "00444000"],
    4: ["08800880", "8ee88888", "8e888888", "88888888", "08888880", "00888800", "00088000", "00000000"],
    5: ["000c0000", "00c7c000", "0c777c00", "cc777cc0", "0c777c00", "00c7c000", "000c0000", "00000000"],
}
HARVEST_SFX = [
    # 0 star caught
    sfx(3, seq("c4 e4 g4", SQR, 5) + [("c5", SQR, 4, FOUT)]),
    # 1 hit by a rock
    sfx(5, [("c2", NOISE, 7, DROP), ("g1", NOISE, 6, DROP), ("c1", NOISE, 5, FOUT), ("c1", SAW, 4, FOUT)]),
    # 2 menu move
    sfx(2, [("a3", PULSE, 4, NONE), ("e4", PULSE, 3, FOUT)]),
    # 3 start
    sfx(3, seq("c3 e3 g3 c4 e4 g4", TILT, 5) + [("c5", TILT, 5, FOUT)]),
    # 4 game over
    sfx(10, seq("g3 d#3 c3", SQR, 5) + [("g2", SQR, 5, FOUT)]),
    # 5 bonus star
    sfx(2, seq("c3 g3 c4 g3 c4 e4", TRI, 6) + [("g4", TRI, 5, FOUT)]),
    sfx(1, []), sfx(1, []),
    # 8-11 title song: bass and melody, two bars each
    sfx(14, seq("c2 - c2 g1 a#1 - a#1 f1 g#1 - g#1 d#1 g1 - g#1 a#1"
                " c2 - c2 g1 a#1 - a#1 f1 g#1 - g#1 d#1 g1 - g1 .", TRI, 5)),
    sfx(14, seq("g3 . d#3 g3 a#3 . g3 f3 d#3 . c3 d#3 f3 - d3 .", ORGAN, 3)
        + seq("g3 . d#3 g3 c4 . a#3 g3 g#3 . g3 f3 g3 - - .", ORGAN, 3)),
    sfx(14, seq("c4 . c4 . . . c4 . c4 . . . c4 . c4 c4"
                " c4 . c4 . . . c4 . c4 . . . c4 . c4 c4", NOISE, 2, FOUT)),
    sfx(1, []),
    # 12-15 play song: quicker, driving
    sfx(10, seq("c2 c2 c3 c2 a#1 a#1 a#2 a#1 g#1 g#1 g#2 g#1 g1 g1 g2 g1"
                " c2 c2 c3 c2 a#1 a#1 a#2 a#1 g#1 g#1 g#2 g#1 a#1 a#1 b1 b1", SAW, 4)),
    sfx(10, seq("c4 . d#4 . g4 . f4 d#4 d4 . a#3 . d4 . f4 .", SQR, 3, VIB)
        + seq("d#4 . c4 . g#3 . c4 d#4 d4 - - . b3 . d4 .", SQR, 3, VIB)),
    sfx(10, seq("c4 . c3 . c4 . c3 . c4 . c3 . c4 c4 c3 ."
                " c4 . c3 . c4 . c3 . c4 . c3 . c4 c4 c4 c4", NOISE, 3, FOUT)),
]
HARVEST_SONGS = music([
    (1, [8, 9, 10, None]),   # 0 title, loops on itself
    (2, [8, 9, 10, None]),
    (0, [None] * 4), (0, [None] * 4),
    (1, [12, 13, 14, None]),  # 4 play
    (2, [12, 13, 14, None]),
])
write_cart("harvest.k3", src("harvest.lua"), sprites(HARVEST_GFX), HARVEST_SFX, HARVEST_SONGS)

# ---------------------------------------------------------------- snake
SNAKE_GFX = {
    1: ["0bbbbbb0", "bbbbbbbb", "b1bbbb1b", "b7bbbb7b", "bbbbbbbb", "bb8888bb", "bbbbbbbb", "0bbbbbb0"],
    2: ["000b0000", "00b00000", "08888800", "8878888e", "8788888e", "88888888", "08888880", "00888800"],
    3: ["03333330", "33bbbb33", "3bb33bb3", "3b3bb3b3", "3b3bb3b3", "3bb33bb3", "33bbbb33", "03333330"],
}
SNAKE_SFX = [
    sfx(3, [("e3", PULSE, 5, NONE), ("b3", PULSE, 5, NONE), ("e4", PULSE, 4, FOUT)]),
    sfx(8, [("g2", SAW, 6, DROP), ("c2", SAW, 5, DROP), ("g1", NOISE, 4, FOUT)]),
]
write_cart("snake.k3", src("snake.lua"), sprites(SNAKE_GFX), SNAKE_SFX)

# ---------------------------------------------------------------- bricks
BRICKS_SFX = [
    sfx(2, [("c4", SQR, 4, FOUT)]),
    sfx(2, [("g4", TRI, 5, NONE), ("c5", TRI, 4, FOUT)]),
    sfx(3, seq("c3 e3 g3", PULSE, 4)),
    sfx(8, [("c3", SAW, 5, DROP), ("g2", SAW, 5, DROP), ("c2", SAW, 4, FOUT)]),
]
write_cart("bricks.k3", src("bricks.lua"), (), BRICKS_SFX)
