"""An X screen dump (xwd -root, ZPixmap of 24 or 32 bits a pixel) as a
PNG, and how many of its pixels have the colour given.

    python3 screenshot.py DUMP.xwd OUT.png R,G,B    prints the count
"""
import struct
import sys
import zlib

import numpy as np


def read_xwd(path):
    data = open(path, "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format, depth, width, height = header[:6]
    byte_order, bits_per_pixel, bytes_per_line = header[7], header[11], header[12]
    ncolors = header[19]
    red_mask, green_mask, blue_mask = header[14], header[15], header[16]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"{path}: not a 24/32-bit ZPixmap dump")
    at = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    rows = np.frombuffer(data, dtype=np.uint8, count=bytes_per_line * height, offset=at)
    rows = rows.reshape(height, bytes_per_line)[:, : width * step].reshape(height, width, step)
    order = "<" if byte_order == 0 else ">"
    if step == 4:
        pixels = rows.copy().view(order + "u4")[:, :, 0]
    else:
        b = rows.astype(np.uint32)
        pixels = (b[:, :, 0] | b[:, :, 1] << 8 | b[:, :, 2] << 16) if order == "<" else \
            (b[:, :, 2] | b[:, :, 1] << 8 | b[:, :, 0] << 16)

    def channel(mask):
        shift = (mask & -mask).bit_length() - 1
        return ((pixels & mask) >> shift).astype(np.uint8)

    return np.dstack([channel(red_mask), channel(green_mask), channel(blue_mask)])


def write_png(path, rgb):
    height, width, _ = rgb.shape
    raw = b"".join(b"\x00" + rgb[y].tobytes() for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(png)


def main():
    rgb = read_xwd(sys.argv[1])
    write_png(sys.argv[2], rgb)
    colour = np.array([int(v) for v in sys.argv[3].split(",")], dtype=np.uint8)
    print(int(np.all(rgb == colour, axis=2).sum()))


if __name__ == "__main__":
    main()
