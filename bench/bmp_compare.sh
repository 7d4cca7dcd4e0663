#!/bin/sh
# Whole-process times for a 6000 x 4000 24-bit bitmap: decode, and decode plus
# encode, by glassmere-cli, ImageMagick and Pillow. Usage:
#   bench/bmp_compare.sh BUILD_DIR      (BUILD_DIR holds glassmere-cli and,
#                                        with GLASSMERE_BUILD_BENCH, bench/)
set -e
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
big=$work/big.bmp
GLASSMERE_BMP_BENCH_FILE=$big "$build/bench/glassmere_bench" --benchmark_filter=BMP \
  --benchmark_min_time=0.5 --benchmark_repetitions=1
py=/usr/bin/python3
. "$(dirname "$0")/best_of.sh"
echo "decode (whole process, best of 5):"
echo "  glassmere-cli decode (+72 MB PAM): $(best "$build/glassmere-cli" decode "$big" "$work/o.pam")"
echo "  ImageMagick convert to null:      $(best convert "$big" null:)"
echo "  Pillow open+load:                 $(best $py -c "from PIL import Image; Image.open('$big').load()")"
echo "decode + encode (whole process, best of 5):"
echo "  glassmere-cli convert:            $(best "$build/glassmere-cli" convert "$big" "$work/o1.bmp")"
echo "  ImageMagick convert:              $(best convert "$big" "$work/o2.bmp")"
echo "  Pillow open+save:                 $(best $py -c "from PIL import Image; Image.open('$big').save('$work/o3.bmp')")"
