#!/usr/bin/env python3
"""Writes the picture fuzzer's seeds for the decoders' harder paths (run from
this folder): deep and translucent PNGs, text chunks, a short palette, an icon
holding a PNG, bitmaps with an alpha mask, wide colour masks, an OS/2 header
and run-length codes, a progressive JPEG with scans to spare. Each seed's first
byte picks the extension, as fuzz_picture reads it: its index among the picture
extensions (bmp 0, png 1, ico 3, jpg 10).
"""
import struct
import zlib

BMP, PNG, ICO, JPG = 0, 1, 3, 10


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, depth, colour_type, rows, chunks=b""):
    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + chunks
            + png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def deep_png():
    """4 x 2, 16-bit RGBA: opaque black, translucent black, clear, colour."""
    pixels = [(0, 0, 0, 65535), (0, 0, 0, 30000), (0, 0, 0, 0), (1000, 20000, 65535, 40000)]
    row = b"".join(struct.pack(">HHHH", *p) for p in pixels)
    return png(4, 2, 16, 6, [row, row])


def png_with_text():
    """2 x 2 grey with a zTXt and a compressed iTXt chunk."""
    packed = zlib.compress(b"a" * 4000, 9)
    chunks = (png_chunk(b"tEXt", b"Title\0world") + png_chunk(b"zTXt", b"Comment\0\0" + packed)
              + png_chunk(b"iTXt", b"Comment\0\x01\0\0\0" + packed))
    return png(2, 2, 8, 0, [b"\0\xff", b"\xff\0"], chunks)


def short_palette_png():
    """3 x 1 with two palette entries, the first translucent; index 5 is past the end."""
    chunks = png_chunk(b"PLTE", b"\x10\x20\x30\xff\xff\xff") + png_chunk(b"tRNS", b"\x80")
    return png(3, 1, 8, 3, [b"\x00\x01\x05"], chunks)


def icon_with_png():
    image = deep_png()
    entry = struct.pack("<BBBBHHII", 4, 2, 0, 0, 1, 32, len(image), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + image


def alpha_bitmap():
    """4 x 1, 32 bits with a version 5 header whose masks include alpha."""
    pixels = b"".join(struct.pack("<BBBB", b, g, r, a)
                      for r, g, b, a in [(0, 0, 0, 255), (0, 0, 0, 0), (0, 0, 0, 128), (0x12, 0x34, 0x56, 0)])
    info = struct.pack("<IiiHHIIiiII", 124, 4, 1, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    info += struct.pack("<IIIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x73524742)
    info += b"\0" * 36 + struct.pack("<IIIIIII", 0, 0, 0, 4, 0, 0, 0)
    offset = 14 + len(info)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + pixels


def short_palette_bitmap():
    """3 x 1, 8 bits, two palette entries; index 5 is past the end."""
    pixels = b"\x00\x01\x05\x00"
    info = struct.pack("<IiiHHIIiiII", 40, 3, 1, 1, 8, 0, len(pixels), 2835, 2835, 2, 0)
    palette = struct.pack("<II", 0x102030, 0xFFFFFF)
    offset = 14 + len(info) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def wide_mask_bitmap():
    """3 x 2, 32 bits with 10-10-10-2 masks in a version 5 header."""
    masks = (0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000)
    pixels = struct.pack("<6I", 0, 0x3FFFFFFF, 0x400, 0x3FF003FF, 1, 0xFFFFFFFF)
    info = struct.pack("<IiiHHIIiiII", 124, 3, 2, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    info += struct.pack("<4I", *masks) + b"\0" * (124 - 56)
    offset = 14 + len(info)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + pixels


def os2_bitmap():
    """5 x 2, OS/2 1.x header, 4 bits, a palette of 3 entries of 3 bytes."""
    info = struct.pack("<IHHHH", 12, 5, 2, 1, 4)
    palette = b"\0\0\0\xff\xff\xff\x00\x80\xff"
    pixels = b"\x01\x20\x10\0" + b"\x21\x02\x00\0"
    offset = 14 + len(info) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def rle4_bitmap():
    """7 x 3, RLE4: a run, a move, a literal run, row ends and the end mark."""
    codes = b"\x03\x12" + b"\0\x02\x02\x00" + b"\0\x00"  # bottom row, then a move
    codes += b"\0\x05\x12\x31\x20\0" + b"\0\x00"         # a literal run of 5, padded
    codes += b"\x07\x11" + b"\0\x01"
    info = struct.pack("<IiiHHIIiiII", 40, 7, 3, 1, 4, 2, len(codes), 2835, 2835, 4, 0)
    palette = struct.pack("<4I", 0, 0xFFFFFF, 0x102030, 0x00FF00)
    offset = 14 + len(info) + len(palette)
    return struct.pack("<2sIHHI", b"BM", offset + len(codes), 0, 0, offset) + info + palette + codes


def segment(marker, body):
    return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body


def progressive_jpeg(size=16, components=3, ac_scans=6):
    """Mid grey, sampling 1 x 1: a DC scan of every component, then AC scans
    of one component each whose end-of-band runs cover every block."""
    out = b"\xff\xd8" + segment(0xDB, b"\0" + b"\x01" * 64)
    frame = struct.pack(">BHHB", 8, size, size, components)
    frame += b"".join(bytes([c, 0x11, 0]) for c in range(1, components + 1))
    out += segment(0xC2, frame)
    tables = b"\x00" + b"\x01" + b"\0" * 15 + b"\x00"
    tables += b"\x10" + b"\0" * 3 + b"\x0f" + b"\0" * 12 + bytes(r << 4 for r in range(15))
    out += segment(0xC4, tables)
    blocks = ((size + 7) // 8) ** 2
    dc_bits = blocks * components  # one "0" code per block
    dc = b"\0" * (dc_bits // 8) + (bytes([0xFF >> (dc_bits % 8)]) if dc_bits % 8 else b"")
    header = bytes([components]) + b"".join(bytes([c, 0]) for c in range(1, components + 1)) + b"\0\0\0"
    out += segment(0xDA, header) + dc
    r = blocks.bit_length() - 1  # one run of all blocks: code r (4 bits), then r bits
    bits = format(r, "04b") + (format(blocks - (1 << r), "0%db" % r) if r else "")
    bits += "1" * (-len(bits) % 8)
    run = bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8)).replace(b"\xff", b"\xff\0")
    for s in range(ac_scans):
        out += segment(0xDA, bytes([1, 1 + s % components, 0, 1, 63, 0])) + run
    return out + b"\xff\xd9"


seeds = {
    "png-16bit-rgba": bytes([PNG]) + deep_png(),
    "png-text-chunks": bytes([PNG]) + png_with_text(),
    "png-short-palette": bytes([PNG]) + short_palette_png(),
    "ico-png-entry": bytes([ICO]) + icon_with_png(),
    "bmp-alpha-mask": bytes([BMP]) + alpha_bitmap(),
    "bmp-short-palette": bytes([BMP]) + short_palette_bitmap(),
    "bmp-wide-masks": bytes([BMP]) + wide_mask_bitmap(),
    "bmp-os2-short-palette": bytes([BMP]) + os2_bitmap(),
    "bmp-rle4-moves": bytes([BMP]) + rle4_bitmap(),
    "jpg-progressive": bytes([JPG]) + progressive_jpeg(),
}
for name, data in seeds.items():
    with open("corpus/picture/" + name, "wb") as f:
        f.write(data)
