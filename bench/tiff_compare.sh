#!/bin/sh
# Whole-process times for writing a 24 MP (6000 x 4000) RGB photograph as a
# TIFF with LZW and the horizontal predictor, and with Deflate, by
# glassmere-cli and vips, both reading the same PPM. Best of five wall-clock
# runs. Usage: bench/tiff_compare.sh [BUILD_DIR] [PHOTO]
#   PHOTO: any picture Pillow reads (resized to 6000 x 4000); without it a
#   photo-like picture is made from gradients and noise.
set -e
build=${1:-build}
cli=$build/glassmere-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/photo.ppm" "${2:-}" <<'PY'
import sys
import numpy as np
from PIL import Image
if sys.argv[2]:
    img = Image.open(sys.argv[2]).convert("RGB").resize((6000, 4000), Image.LANCZOS)
else:
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:4000, 0:6000]
    a = np.stack([x / 31, y / 17, (x + y) / 47], axis=-1) + rng.normal(0, 6, (4000, 6000, 3))
    img = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), "RGB")
img.save(sys.argv[1])
PY
. "$(dirname "$0")/best_of.sh"
size() { stat -c %s "$1" | awk '{ printf "%.1f MB", $1 / 1e6 }'; }
# Compression codes of the parameter record: 5 LZW (with the predictor), 10 Deflate.
for pair in "lzw 5" "deflate 10"; do
  set -- $pair
  echo "$1 with the predictor:"
  echo "  glassmere-cli: $(best "$cli" convert "$work/photo.ppm" "$work/ours.tif" --param TIFF_COMPRESSION=$2), $(size "$work/ours.tif")"
  if command -v vips >/dev/null 2>&1; then
    echo "  vips:          $(best vips copy "$work/photo.ppm" "$work/vips.tif[compression=$1,predictor=horizontal]"), $(size "$work/vips.tif")"
  else
    echo "  vips:          not installed (libvips-tools)"
  fi
done
