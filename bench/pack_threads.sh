#!/usr/bin/env bash
# Packing speed on one core and on several: vokpack at each level given on
# each corpus, with -j 1 pinned to one core and -j N pinned to N cores,
# run after run in turn (ROUNDS rounds; the median time of each), and the
# archive sizes (the same for every thread count; the script checks). On a
# loaded machine the CPU seconds of the -j 1 runs (user + system, median)
# show the single-thread cost apart from the waiting.
#
#   bench/pack_threads.sh VOKPACK [CORPUS_DIR]
#
# Environment: VOK_THREADS_LEVELS (default "3 5"), VOK_THREADS_N (default 8),
# VOK_THREADS_ROUNDS (default 3), VOK_THREADS_CORES (the cores for -j N,
# default 0-(N-1); -j 1 runs on the first of them), VOK_THREADS_BASE (a
# second vokpack, e.g. one built from main, whose size and speed on one
# core and on N are shown beside, timed in the same rounds). The corpus is build/corpus (text.bin,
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

seconds() {  # command... -> "wall cpu" seconds on stdout (cpu: user + system)
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" > /dev/null 2>&1
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

printf '%-12s %-5s %10s %10s %8s %8s %7s %7s' corpus level size "size base" "MB/s j1" \
  "MB/s j$n" ratio "cpu j1"
[ -n "$base" ] && printf ' %9s %9s %7s %8s' "MB/s base" "base j$n" ratio "cpu base"
printf '\n'
for name in text.bin binaries.bin mixed; do
  input="$corpus/$name"
  [ -e "$input" ] || continue
  bytes=$(du -sbL --apparent-size "$input" | cut -f1)
  for level in $levels; do
    one=() onecpu=() many=() old=() oldcpu=() oldmany=()
    for ((r = 0; r < rounds; r++)); do
      read -r w c < <(seconds taskset -c "$first" "$vokpack" -q -j 1 -m"$level" "$work/one.vok" "$input")
      one+=("$w") onecpu+=("$c")
      read -r w c < <(seconds taskset -c "$cores" "$vokpack" -q -j "$n" -m"$level" "$work/many.vok" "$input")
      many+=("$w")
      if [ -n "$base" ]; then
        read -r w c < <(seconds taskset -c "$first" "$base" -q -j 1 -m"$level" "$work/base.vok" "$input")
        old+=("$w") oldcpu+=("$c")
        read -r w c < <(seconds taskset -c "$cores" "$base" -q -j "$n" -m"$level" "$work/basemany.vok" "$input")
        oldmany+=("$w")
      fi
      cmp -s "$work/one.vok" "$work/many.vok" || { echo "$name -m$level: -j 1 and -j $n differ" >&2; exit 1; }
    done
    size=$(stat -c %s "$work/one.vok")
    basesize=-
    [ -n "$base" ] && basesize=$(stat -c %s "$work/base.vok")
    t1=$(median "${one[@]}")
    tn=$(median "${many[@]}")
    printf '%-12s -m%-3s %10s %10s %8.2f %8.2f %6.2fx %7.2f' "$name" "$level" "$size" \
      "$basesize" "$(echo "$bytes / 1000000 / $t1" | bc -l)" \
      "$(echo "$bytes / 1000000 / $tn" | bc -l)" "$(echo "$t1 / $tn" | bc -l)" \
      "$(median "${onecpu[@]}")"
    if [ -n "$base" ]; then
      b1=$(median "${old[@]}")
      bn=$(median "${oldmany[@]}")
      printf ' %9.2f %9.2f %6.2fx %8.2f' "$(echo "$bytes / 1000000 / $b1" | bc -l)" \
        "$(echo "$bytes / 1000000 / $bn" | bc -l)" "$(echo "$b1 / $bn" | bc -l)" \
        "$(median "${oldcpu[@]}")"
    fi
    printf '\n'
  done
done
