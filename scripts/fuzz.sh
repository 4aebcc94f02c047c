#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds on its seed corpus.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
for t in "$build"/fuzz/*_fuzz; do
  [ -x "$t" ] || continue
  name=$(basename "$t")
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$root/fuzz/regressions/$name"
  echo "== $name for ${seconds}s"
  "$t" -max_total_time="$seconds" -artifact_prefix="$root/fuzz/regressions/$name/" \
    "$work" "$root/fuzz/corpus/$name" || exit 1
done
