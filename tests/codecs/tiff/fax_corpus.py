# Finds the fax-coded pages (compression 2, 3 and 4, in strips) of the TIFF
# files under the given folders and hands their strips and Pillow's pixels
# to the fax decoder tests.
# usage: fax_corpus.py OUT_DIR FOLDER...
# For page number i it writes OUT_DIR/i.strip<k> (the bytes of strip k as far
# as the file holds them), OUT_DIR/i.pixels (when Pillow decodes the page:
# its rows as bits, 1 for white, each row padded to a byte) and one manifest
# line:
#   i COMPRESSION T4OPTIONS FILLORDER PHOTOMETRIC WIDTH HEIGHT ROWSPERSTRIP STRIPS PILLOW PATH PAGE
# with PILLOW "ok" or "error".
import glob
import os
import sys

import numpy as np
from PIL import Image

out_dir, folders = sys.argv[1], sys.argv[2:]
manifest = open(os.path.join(out_dir, "manifest.txt"), "w")
index = 0
for folder in folders:
    for path in sorted(glob.glob(os.path.join(folder, "**", "*"), recursive=True)):
        if os.path.isdir(path):
            continue
        try:
            im = Image.open(path)
            if im.format != "TIFF":
                continue
            pages = getattr(im, "n_frames", 1)
        except Exception:
            continue
        data = open(path, "rb").read()
        for page in range(pages):
            try:
                im.seek(page)
                tags = im.tag_v2
                compression = tags.get(259, 1)
                bits = tags.get(258, 1)
                bits = bits[0] if isinstance(bits, tuple) else bits
                if compression not in (2, 3, 4) or 273 not in tags or 322 in tags or bits != 1:
                    continue
                offsets, counts = tags[273], tags.get(279, ())
                width, height = im.size
            except Exception:
                continue
            for k, offset in enumerate(offsets):
                count = counts[k] if k < len(counts) else 0
                with open(os.path.join(out_dir, f"{index}.strip{k}"), "wb") as f:
                    f.write(data[offset:offset + count])
            try:
                # Pillow turns pages with an orientation upright; turning is
                # the reader's business, so those pages are only decoded.
                if tags.get(274, 1) != 1:
                    raise ValueError("oriented")
                im.load()
                white = np.array(im.convert("L")) > 127
                with open(os.path.join(out_dir, f"{index}.pixels"), "wb") as f:
                    f.write(np.packbits(white, axis=1).tobytes())
                pillow = "ok"
            except Exception:
                pillow = "error"
            rows_per_strip = min(tags.get(278, height), height) or height
            manifest.write(" ".join(str(v) for v in (
                index, compression, tags.get(292, 0), tags.get(266, 1), tags.get(262, 0), width, height,
                rows_per_strip, len(offsets), pillow, path.replace(" ", "_"), page)) + "\n")
            index += 1
manifest.close()
