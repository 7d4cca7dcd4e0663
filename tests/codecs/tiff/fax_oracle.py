# Makes fax-coded TIFF files with an independent coder (Pillow writing through
# libtiff, and ImageMagick) and hands their strips and Pillow's decoded pixels
# to the fax decoder tests.
# usage: fax_oracle.py OUT_DIR
# For each case NAME it writes OUT_DIR/NAME.strip<k> (the raw bytes of strip
# k), OUT_DIR/NAME.pixels (the expected image, one byte per pixel, 0 black or
# 255 white) and one manifest line:
#   NAME COMPRESSION T4OPTIONS FILLORDER PHOTOMETRIC WIDTH HEIGHT ROWSPERSTRIP STRIPS PILLOW
# The expected image is Pillow's decode, which must equal the image that was
# coded (PILLOW = "same"). Where Pillow cannot decode the file (the libtiff
# beneath it refuses some rows with many short runs), the coded image is
# expected instead (PILLOW = "error").
import os
import subprocess
import sys

import numpy as np
from PIL import Image

out_dir = sys.argv[1]
rng = np.random.default_rng(20261213)


def random_runs(width, height, longest):
    """Rows of alternating runs of random lengths up to `longest`, so that
    every terminating and make-up code turns up."""
    rows = np.zeros((height, width), dtype=bool)
    for y in range(height):
        x, black = 0, bool(rng.integers(2))
        while x < width:
            run = int(rng.integers(0, longest + 1))
            rows[y, x:x + run] = black
            x += run
            black = not black
    return rows


def blocks(width, height):
    """Rows that resemble a scanned page: rows repeat with small shifts, which
    gives the pass and vertical modes their work."""
    rows = np.zeros((height, width), dtype=bool)
    for _ in range(max(1, width * height // 400)):
        x, y = int(rng.integers(width)), int(rng.integers(height))
        w, h = int(rng.integers(1, 40)), int(rng.integers(1, 12))
        rows[y:y + h, x:x + w] = ~rows[y:y + h, x:x + w]
    return rows


def images():
    for width in (1, 7, 8, 37, 1728, 2481):
        height = 9
        yield f"noise{width}", rng.random((height, width)) < 0.5
        yield f"blocks{width}", blocks(width, 24)
        yield f"white{width}", np.zeros((height, width), dtype=bool)
        yield f"black{width}", np.ones((height, width), dtype=bool)
        yield f"alternate{width}", np.tile(np.arange(width) % 2 == 1, (height, 1))
    yield "runs2481", random_runs(2481, 40, 2600)
    yield "longruns9000", random_runs(9000, 6, 9000)


# Pillow's compression name, T4Options, FillOrder.
codings = [
    ("tiff_ccitt", None, 1),
    ("group3", None, 1),
    ("group3", 4, 1),
    ("group3", 1, 1),
    ("group3", 5, 1),
    ("group4", None, 1),
    ("group3", 5, 2),
    ("group4", None, 2),
    ("tiff_ccitt", None, 2),
]

manifest = open(os.path.join(out_dir, "manifest.txt"), "w")


def export(name, path, source):
    """Writes the strips and pixels of one TIFF file and its manifest line;
    `source` holds the coded pixels as 0 and 255."""
    im = Image.open(path)
    tags = im.tag_v2
    offsets, counts = tags[273], tags[279]
    data = open(path, "rb").read()
    for k, (offset, count) in enumerate(zip(offsets, counts)):
        with open(os.path.join(out_dir, f"{name}.strip{k}"), "wb") as f:
            f.write(data[offset:offset + count])
    try:
        pixels = im.convert("L").tobytes()
        pillow = "same"
        if pixels != source.tobytes():
            sys.exit(f"{name}: Pillow's decode differs from the coded image")
    except OSError:
        pixels = source.tobytes()
        pillow = "error"
    with open(os.path.join(out_dir, f"{name}.pixels"), "wb") as f:
        f.write(pixels)
    width, height = im.size
    manifest.write(" ".join(str(v) for v in (
        name, tags[259], tags.get(292, 0), tags.get(266, 1), tags[262], width, height,
        tags.get(278, height), len(offsets), pillow)) + "\n")


for image_name, black in images():
    height, width = black.shape
    # Pillow's "1" images hold 255 for white.
    source = np.where(black, 0, 255).astype(np.uint8)
    im = Image.fromarray(source).convert("1")
    stride = (width + 7) // 8
    for compression, t4, fill in codings:
        name = f"{image_name}_{compression}_{t4 or 0}_{fill}"
        path = os.path.join(out_dir, name + ".tif")
        info = {266: fill}
        if t4 is not None:
            info[292] = t4
        # Strips of eight rows, so that the strips' independence is tested.
        im.save(path, compression=compression, tiffinfo=info, strip_size=stride * 8)
        export(name, path, source)

# ImageMagick writes WhiteIsZero fax files from a PBM.
page = blocks(300, 40)
pbm = os.path.join(out_dir, "page.pbm")
page_source = np.where(page, 0, 255).astype(np.uint8)
Image.fromarray(page_source).convert("1").save(pbm)
for compression in ("Group4", "Fax"):
    path = os.path.join(out_dir, f"magick_{compression}.tif")
    subprocess.run(["/usr/bin/convert", pbm, "-compress", compression, path], check=True)
    export(f"magick_{compression}", path, page_source)
manifest.close()
