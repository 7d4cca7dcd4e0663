#!/usr/bin/env bash
# Runs every fuzz target for a short while on its seeds.
# Usage: fuzz/run_all.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for target in "$build"/fuzz/fuzz_*; do
  fmt=${target##*/fuzz_}
  work="$build/fuzz-work/$fmt"
  mkdir -p "$work" "$here/corpus/$fmt"
  echo "== $fmt (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$work/" \
       "$work" "$here/corpus/$fmt" >"$work/log.txt" 2>&1; then
    echo "   crash found: see $work (add the input to fuzz/crashers/$fmt with a regression test)"
    status=1
  fi
done
exit $status
