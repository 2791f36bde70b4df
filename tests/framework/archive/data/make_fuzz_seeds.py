#!/usr/bin/env python3
# Writes the seed inputs of the archive and image fuzz targets into
# fuzz/corpus/podfile/ and fuzz/corpus/png/. Run from anywhere.
import os, struct, zlib
here = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', '..', 'fuzz', 'corpus')

def i32(*v): return struct.pack('<%di' % len(v), *v)
def tag(t, n): return t + i32(n)
def header(name=b'seed', count=1):
    return tag(b'CPOD', 68) + i32(1) + name.ljust(32, b'\0') + i32(count) + b'\0' * 28
def lz4_literals(data):
    # One literal-only sequence: a valid LZ4 block for any data.
    n = len(data); tok = min(n, 15) << 4; out = bytes([tok])
    if n >= 15:
        n -= 15
        while n >= 255: out += b'\xff'; n -= 255
        out += bytes([n])
    return out + data
def bmp_chunk(w, h, bpp, px, lz4=False, extra=0):
    body = i32(w, h, bpp, extra, 0)
    if lz4:
        block = lz4_literals(px)
        return tag(b'cBMP', len(px) + 20) + body + i32(len(block)) + block
    return tag(b'CBMP', len(px) + 20) + body + px
def fil_chunk(name, data, lz4=False):
    body = i32(len(data)) + name.ljust(64, b'\0')
    if lz4:
        block = lz4_literals(data)
        return tag(b'cFIL', 0) + body + i32(len(block)) + block
    return tag(b'CFIL', 0) + body + data
pal = tag(b'CPAL', 768) + bytes(range(256)) * 3

def write(folder, name, data):
    with open(os.path.join(here, folder, name), 'wb') as f: f.write(data)

simple = header() + bmp_chunk(2, 2, 8, b'\1\2\3\4', extra=7) + pal + fil_chunk(b'a.txt', b'hello')
write('podfile', 'simple.pod', simple)
write('podfile', 'lz4.pod', header() + bmp_chunk(16, 4, 8, bytes(64), lz4=True) +
      bmp_chunk(2, 1, 32, b'\1\2\3\4\5\6\7\x08', lz4=True) + fil_chunk(b'b.bin', b'x' * 40, lz4=True))
write('podfile', 'nested.pod', header(b'data') + fil_chunk(b'gfx.pod', simple) + fil_chunk(b'font.pod', header(b'font') +
      b''.join(bmp_chunk(3, 5, 8, bytes([7 * ((i + k) % 2) for k in range(15)])) for i in range(4))))
write('podfile', 'set.pod', tag(b'CNOP', 0) + simple + tag(b'CNOP', 0) + simple)
write('podfile', 'unknown.pod', header() + tag(b'ZZZZ', 12) + b'\xee' * 12 + pal)
write('podfile', 'truncated.pod', simple[:-20])

# Archives of many extras chunks, each cheap in the file but large in
# memory: read until the archive's allowance is spent.
write('extras_synth', 'many_empty_synths', header() + b''.join(tag(b'CSYN', 0) + i32(400, 7, 1, 0, 0) for _ in range(200)))
# 1 x 1 x 1024 zeros as one literal, a match of 1018 at offset 1, five literals.
tall_block = bytes([0x1f, 0, 1, 0, 0xff, 0xff, 0xff, 0xea, 0x50]) + bytes(5)
write('extras_voxmap', 'many_tall_lz4_maps', header() + b''.join(
    tag(b'cVMP', 1024 + 20) + i32(1, 1, 1024, 0, 0) + i32(len(tall_block)) + tall_block for _ in range(40)))

def png_chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(w, h, colour_type, depth, rows, plte=None, interlace=0):
    ihdr = struct.pack('>IIBBBBB', w, h, depth, colour_type, 0, 0, interlace)
    out = b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', ihdr)
    if plte: out += png_chunk(b'PLTE', plte)
    return out + png_chunk(b'IDAT', zlib.compress(b''.join(b'\0' + r for r in rows))) + png_chunk(b'IEND', b'')
write('png', 'rgba_1x1.png', png(1, 1, 6, 8, [b'\x11\x22\x33\x44']))
write('png', 'rgb_3x2.png', png(3, 2, 2, 8, [bytes(range(9)), bytes(range(9, 18))]))
write('png', 'grey16_2x2.png', png(2, 2, 0, 16, [b'\x00\x01\xff\xfe', b'\x80\x00\x7f\xff']))
write('png', 'palette_4x1.png', png(4, 1, 3, 2, [b'\x1b'], plte=b'\0\0\0\xff\0\0\0\xff\0\0\0\xff'))
write('png', 'grey_alpha_2x1.png', png(2, 1, 4, 8, [b'\x10\x80\x20\xff']))
tga = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 0x20]) + b'\1\2\3\4\5\6\7\x08'
write('png', 'true.tga', tga)
bmp = b'BM' + i32(54 + 8) + b'\0' * 4 + i32(54, 40, 2, 1) + struct.pack('<HH', 1, 24) + i32(0, 48, 2834, 2834, 0, 0) + b'\1\2\3\4\5\6\0\0'
write('png', 'two.bmp', bmp)
