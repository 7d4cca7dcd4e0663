# Decodes fax strips written by our encoder with Pillow (libtiff beneath),
# wrapping each in a minimal single-strip TIFF file.
# usage: fax_pillow_read.py DIR
# DIR/manifest.txt holds lines "NAME COMPRESSION T4OPTIONS WIDTH HEIGHT";
# DIR/NAME.strip holds the strip. For each it writes DIR/NAME.pixels (one
# byte per pixel, 0 black or 255 white) or, when Pillow fails, nothing.
import os
import struct
import sys

from PIL import Image

folder = sys.argv[1]


def tiff(strip, compression, t4, width, height):
    """A little-endian TIFF of one WhiteIsZero strip."""
    tags = [
        (256, 4, width), (257, 4, height), (258, 3, 1), (259, 3, compression),
        (262, 3, 0), (273, 4, 0), (277, 3, 1), (278, 4, height), (279, 4, len(strip)),
    ]
    if compression == 3:
        tags.append((292, 4, t4))
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(tags) + 4
    out = b"II*\0" + struct.pack("<I", ifd_offset) + struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        if tag == 273:
            value = data_offset
        packed = struct.pack("<H", value) + b"\0\0" if kind == 3 else struct.pack("<I", value)
        out += struct.pack("<HHI", tag, kind, 1) + packed
    return out + struct.pack("<I", 0) + strip


for line in open(os.path.join(folder, "manifest.txt")):
    name, compression, t4, width, height = line.split()
    strip = open(os.path.join(folder, name + ".strip"), "rb").read()
    path = os.path.join(folder, name + ".tif")
    with open(path, "wb") as f:
        f.write(tiff(strip, int(compression), int(t4), int(width), int(height)))
    try:
        pixels = Image.open(path).convert("L").tobytes()
    except OSError:
        continue
    with open(os.path.join(folder, name + ".pixels"), "wb") as f:
        f.write(pixels)
