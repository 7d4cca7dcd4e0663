#!/bin/sh
# glassmere-cli's batch form on 20 photographs (1600 x 1200, PNG), converted
# to PNG with a transparent colour and to GIF, with --jobs 1 and --jobs 2.
# Best of three wall-clock runs each. Usage: bench/cli_jobs.sh [BUILD_DIR]
set -e
build=${1:-build}
cli=$build/glassmere-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 - "$work" <<'PY'
import sys
import numpy as np
from PIL import Image
rng = np.random.default_rng(1)
y, x = np.mgrid[0:1200, 0:1600]
for i in range(20):
    img = np.stack([x / 7 + i, y / 5, (x + y) / 11], axis=-1) + rng.normal(0, 10, (1200, 1600, 3))
    Image.fromarray(np.clip(img, 0, 255).astype(np.uint8), "RGB").save(f"{sys.argv[1]}/photo{i:02d}.png")
PY
best() {  # best of 3 wall-clock runs, in milliseconds
  b=999999
  for i in 1 2 3; do
    rm -rf "$work/out"; mkdir "$work/out"
    s=$(date +%s%N); "$@" >/dev/null 2>&1 || true; e=$(date +%s%N)
    t=$(( (e - s) / 1000000 )); [ $t -lt $b ] && b=$t
  done
  echo "$b"
}
for ext in png gif; do
  one=$(best "$cli" convert --to $ext --out-dir "$work/out" --jobs 1 --transparent 40,40,40 --tolerance 8 "$work"/photo*.png)
  two=$(best "$cli" convert --to $ext --out-dir "$work/out" --jobs 2 --transparent 40,40,40 --tolerance 8 "$work"/photo*.png)
  echo "20 files to $ext: --jobs 1 $one ms, --jobs 2 $two ms, speed-up $(awk "BEGIN { printf \"%.2f\", $one / $two }")"
done
