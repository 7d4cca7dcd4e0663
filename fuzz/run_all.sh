#!/usr/bin/env bash
# Runs the fuzz target for a short while on each format's seeds. The formats
# are the ones the format records give a stream reader. The timeout leaves
# room for a legitimately large picture declared in a few bytes (a JPEG 2000
# code stream of 6 MP in 169 bytes takes 4 s under the sanitizers).
# Usage: fuzz/run_all.sh BUILD_DIR [SECONDS_PER_FORMAT]
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
target="$build/fuzz/fuzz_load"
status=0
for fmt in $(GLASSMERE_FUZZ_LIST=1 "$target"); do
  work="$build/fuzz-work/$fmt"
  mkdir -p "$work" "$here/corpus/$fmt"
  echo "== $fmt (${seconds}s)"
  if ! GLASSMERE_FUZZ_FORMAT=$fmt "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
       -artifact_prefix="$work/" "$work" "$here/corpus/$fmt" >"$work/log.txt" 2>&1; then
    echo "   crash found: see $work (add the input to fuzz/crashers/$fmt with a regression test)"
    status=1
  fi
  grep -E "^#[0-9]+.*DONE" "$work/log.txt" | tail -1 || true
done
exit $status
