#!/usr/bin/env python3
# Reads a non-interlaced PNG of 8-bit channels or palette indices (any of the
# colour types an encoder may choose) with nothing but zlib and struct. Prints
# "size W H", "colours N" (distinct pixel values) and, for each "x,y"
# argument, the pixel as RRGGBBAA.
import struct
import sys
import zlib


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def read_png(path):
    data = open(path, 'rb').read()
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        sys.exit('not a PNG')
    pos, idat, plte, trns = 8, b'', b'', b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc, = struct.unpack('>I', data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            sys.exit('bad CRC in ' + kind.decode())
        if kind == b'IHDR':
            w, h, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            if interlace or (depth != 8 and colour != 3):
                sys.exit('unsupported PNG')
        elif kind == b'PLTE':
            plte = body
        elif kind == b'tRNS':
            trns = body
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    bits = depth * CHANNELS[colour]
    step = max(1, bits // 8)
    stride = (w * bits + 7) // 8
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = prev[i]
            c = prev[i - step] if i >= step else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        prev = line
        out = bytearray()
        for x in range(w):
            if colour == 3:
                bit = x * depth
                n = (line[bit // 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1)
                alpha = trns[n] if n < len(trns) else 255
                out += plte[3 * n:3 * n + 3] + bytes([alpha])
            elif colour == 6:
                out += line[4 * x:4 * x + 4]
            elif colour == 2:
                out += line[3 * x:3 * x + 3] + b'\xff'
            elif colour == 4:
                out += bytes([line[2 * x]] * 3 + [line[2 * x + 1]])
            else:
                out += bytes([line[x]] * 3) + b'\xff'
        rows.append(out)
    return w, h, rows


w, h, rows = read_png(sys.argv[1])
print('size', w, h)
print('colours', len({bytes(r[i:i + 4]) for r in rows for i in range(0, len(r), 4)}))
for arg in sys.argv[2:]:
    x, y = map(int, arg.split(','))
    print(rows[y][x * 4:x * 4 + 4].hex())
