#!/usr/bin/env bash
# Packing speed on one core and on several: vokpack at each level given on
# each corpus, with -j 1 pinned to one core and -j N pinned to N cores,
# run after run in turn (ROUNDS rounds; the median time of each), and the
# archive sizes (the same for every thread count; the script checks).
#
#   bench/pack_threads.sh VOKPACK [CORPUS_DIR]
#
# Environment: VOK_THREADS_LEVELS (default "3 5"), VOK_THREADS_N (default 8),
# VOK_THREADS_ROUNDS (default 3), VOK_THREADS_CORES (the cores for -j N,
# default 0-(N-1); -j 1 runs on the first of them), VOK_THREADS_BASE (a
# second vokpack, e.g. one built from main, whose single-thread size and
# speed are shown beside). The corpus is build/corpus (text.bin,
# binaries.bin, mixed/) as scripts/bench_corpus.sh makes it.
set -euo pipefail

vokpack=$(realpath "$1")
corpus=$(realpath "${2:-build/corpus}")
levels=${VOK_THREADS_LEVELS:-3 5}
n=${VOK_THREADS_N:-8}
rounds=${VOK_THREADS_ROUNDS:-3}
cores=${VOK_THREADS_CORES:-0-$((n - 1))}
first=${cores%%[-,]*}
base=${VOK_THREADS_BASE:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # command... -> wall seconds on stdout
  local t0 t1
  t0=$(date +%s.%N)
  "$@" > /dev/null 2>&1
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-9s %-5s %12s %12s %9s %9s %7s' corpus level size "size(base)" "MB/s j1" "MB/s j$n" ratio
[ -n "$base" ] && printf ' %10s' "MB/s base"
printf '\n'
for name in text.bin binaries.bin mixed; do
  input="$corpus/$name"
  [ -e "$input" ] || continue
  bytes=$(du -sb --apparent-size "$input" | cut -f1)
  for level in $levels; do
    one=() many=() old=()
    for ((r = 0; r < rounds; r++)); do
      one+=("$(seconds taskset -c "$first" "$vokpack" -q -j 1 -m"$level" "$work/one.vok" "$input")")
      many+=("$(seconds taskset -c "$cores" "$vokpack" -q -j "$n" -m"$level" "$work/many.vok" "$input")")
      if [ -n "$base" ]; then
        old+=("$(seconds taskset -c "$first" "$base" -q -j 1 -m"$level" "$work/base.vok" "$input")")
      fi
      cmp -s "$work/one.vok" "$work/many.vok" || { echo "$name -m$level: -j 1 and -j $n differ" >&2; exit 1; }
    done
    size=$(stat -c %s "$work/one.vok")
    basesize=-
    [ -n "$base" ] && basesize=$(stat -c %s "$work/base.vok")
    t1=$(median "${one[@]}")
    tn=$(median "${many[@]}")
    printf '%-9s -m%-3s %12s %12s %9.2f %9.2f %6.2fx' "$name" "$level" "$size" "$basesize" \
      "$(echo "$bytes / 1000000 / $t1" | bc -l)" "$(echo "$bytes / 1000000 / $tn" | bc -l)" \
      "$(echo "$t1 / $tn" | bc -l)"
    if [ -n "$base" ]; then
      printf ' %10.2f' "$(echo "$bytes / 1000000 / $(median "${old[@]}")" | bc -l)"
    fi
    printf '\n'
  done
done
