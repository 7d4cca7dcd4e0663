"""Compares two renderings of one drawing the way a person would: both are
put on white, reduced to small grey thumbnails, and their difference is
measured against the ink on either side, so that a blank page never passes
for a sparse chart. Prints the measure; 0 is identical, about 0.35 separates
"the same drawing" from "not".

usage: compare_drawings.py OURS.png REFERENCE.png [THUMB_WIDTH]
       compare_drawings.py --pairs THUMB_WIDTH < "OURS.png<TAB>REFERENCE.png" lines
The second form measures many pairs in one run, one measure a line.
"""
import sys

from PIL import Image
import numpy


def grey_thumbnail(path, size):
    image = Image.open(path).convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    flat = Image.alpha_composite(white, image).convert("L")
    return numpy.asarray(flat.resize(size, Image.BOX), dtype=numpy.float64)


def measure(ours, reference, width=96):
    with Image.open(ours) as probe:
        w, h = probe.size
    size = (width, max(1, round(h * width / w)))
    a = grey_thumbnail(ours, size)
    b = grey_thumbnail(reference, size)
    ink = numpy.maximum(255 - a, 255 - b).sum()
    if ink == 0:
        return 0.0
    return float(numpy.abs(a - b).sum() / ink)


if __name__ == "__main__":
    if sys.argv[1] == "--pairs":
        for line in sys.stdin:
            ours, reference = line.rstrip("\n").split("\t")
            print("%.3f" % measure(ours, reference, int(sys.argv[2])))
    else:
        width = int(sys.argv[3]) if len(sys.argv) > 3 else 96
        print("%.3f" % measure(sys.argv[1], sys.argv[2], width))
