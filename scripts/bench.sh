#!/usr/bin/env bash
# `make bench`: every Google Benchmark program of the bench build, then the
# whole-program table on the corpus.
set -euo pipefail
build=${1:-build/bench}
root=$(cd "$(dirname "$0")/.." && pwd)
for b in "$build"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2
done
echo "== whole programs on the corpus"
"$root/scripts/bench_codecs.sh" "$build" "$root/build/corpus"
