"""Decodes images with Pillow for the codec tests.

Usage: pillow_decode.py OUTDIR ITEM...   where ITEM is PATH or PATH#W,H,BPP (the
icon entry of that size and bit count). For the i-th item writes OUTDIR/i.rgba: width and height as two
little-endian 32-bit values, then the RGBA bytes; prints "i ok" or "i fail".
"""
import struct
import sys

from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def decode(item):
    path, _, frame = item.partition("#")
    im = Image.open(path)
    if frame:
        w, h, bpp = (int(v) for v in frame.split(","))
        im = im.ico.getimage((w, h), bpp)
    im.load()
    return im.convert("RGBA")


def main():
    out = sys.argv[1]
    for i, item in enumerate(sys.argv[2:]):
        try:
            im = decode(item)
        except Exception as e:  # any failure is an answer, not a crash
            print(i, "fail", type(e).__name__)
            continue
        with open(f"{out}/{i}.rgba", "wb") as f:
            f.write(struct.pack("<II", im.width, im.height))
            f.write(im.tobytes())
        print(i, "ok")


main()
