# Decodes PSD files with Pillow for the conformance tests.
# usage: psd_oracle.py OUT_DIR LIST_FILE
# For file number i of the list it writes OUT_DIR/i.px (the merged image's
# bytes in Pillow's mode, "1" as L) and one manifest line:
#   i ok MODE W H LAYERS [X0 Y0 X1 Y1 of the only layer]   or   i err
# (Pillow's layer pixels are not used: this version takes a layer's channels
# in R, G, B, A order whatever their ids say.)
import os
import sys

from PIL import Image

out_dir, list_file = sys.argv[1], sys.argv[2]
files = open(list_file, encoding="utf-8").read().splitlines()
with open(os.path.join(out_dir, "manifest.txt"), "w") as manifest:
    for i, name in enumerate(files):
        try:
            im = Image.open(name)
            im.load()
            mode, (w, h) = im.mode, im.size
            merged = im.convert("L") if mode == "1" else im
            with open(os.path.join(out_dir, f"{i}.px"), "wb") as f:
                f.write(merged.tobytes())
            layers = getattr(im, "layers", []) or []
            line = f"{i} ok {mode} {w} {h} {len(layers)}"
            if len(layers) == 1:
                line += " %d %d %d %d" % tuple(layers[0][2])
            manifest.write(line + "\n")
        except Exception:
            manifest.write(f"{i} err\n")
