#!/usr/bin/env python3
"""Writes golden_song.txt: the sound effects and patterns of the cart whose
song the golden test renders, as "__sfx__" and "__music__" lines of a text
cart. Run from this folder; then refresh the recording with
    K3_WRITE_GOLDEN=1 test_sound_engine --gtest_filter='Golden*'
"""


def sfx(speed, notes, loop_start=0, loop_end=0):
    """notes: up to 32 tuples (pitch, wave, volume, effect, custom)."""
    notes = list(notes) + [(0, 0, 0, 0, 0)] * (32 - len(notes))
    line = "%02x%02x%02x%02x" % (0, speed, loop_start, loop_end)
    for pitch, wave, vol, effect, custom in notes:
        line += "%02x%x%x%x" % (pitch, wave + (8 if custom else 0), vol, effect)
    return line


effects = [None] * 64
# Instruments 0-2.
effects[0] = sfx(1, [(24, 3, 7, 2, 0)] * 32)
effects[1] = sfx(2, [(24, 0, 6, 6, 0), (28, 0, 6, 6, 0), (31, 0, 6, 6, 0), (36, 0, 6, 6, 0)], 0, 4)
effects[2] = sfx(3, [(36, 6, 7, 3, 0), (30, 2, 5, 1, 0), (24, 1, 4, 5, 0)] + [(24, 4, 3, 4, 0)] * 8)
# Column 0: every waveform and note effect in turn.
effects[8] = sfx(3, [(30 + (n * 5) % 24, n % 8, 3 + n % 5, (n // 2) % 8, 0) for n in range(32)])
# Column 1: a bass on the custom instruments, with slides.
effects[9] = sfx(6, [(12 + (n % 4) * 3, n % 3, 5 + n % 3, 1 if n % 4 == 3 else 0, 1) for n in range(16)] * 2)
# Column 2: noise drums.
effects[10] = sfx(3, [(40 if n % 4 == 0 else 20, 6, 7 if n % 4 == 0 else 2, 5, 0) for n in range(32)])
# Column 3: a looping phaser pad that fades in and out.
effects[11] = sfx(12, [(26, 7, 5, 4, 0), (29, 7, 5, 0, 0), (33, 7, 5, 5, 0), (31, 5, 4, 2, 0)] * 2, 0, 8)
# Column 0 of pattern 1: a second melody with arpeggios and drops.
effects[12] = sfx(3, [(36 + (n % 8), (n * 3) % 8, 4 + n % 4, [6, 7, 3, 0][n % 4], 0) for n in range(32)])
# Played as an effect on channel 2 over the song.
effects[13] = sfx(4, [(45 - n, 4, 6, 0, 0) for n in range(8)])

with open("golden_song.txt", "w") as f:
    f.write("__sfx__\n")
    for e in effects:
        f.write((e or sfx(16, [])) + "\n")
    f.write("__music__\n")
    f.write("01 08090a0b\n")  # loop start
    f.write("02 0c094041\n")  # loop back to pattern 0
