#!/usr/bin/env bash
# Extraction of one tree side by side: self-extracting programs (any builds
# of the module, solid or file by file) against `tar -xf` of the same tree's
# uncompressed tar, the reference the extraction goals are set against.
#   scripts/bench_extract.sh TAR WORK_DIR LABEL=PROGRAM...
# Each round runs tar and then every program once, in turn, each into a
# fresh directory under WORK_DIR (the previous tree removed and the file
# system synced, untimed); $VOK_BENCH_RUNS rounds (default 7). Wall time by
# the shell's clock; $VOK_BENCH_PIN (say "2-5") runs every command under
# `taskset -c`. Prints a Markdown table: median and spread (min-max) in
# seconds, and each median over tar's.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 TAR WORK_DIR LABEL=PROGRAM..." >&2; exit 2; }
tarball=$(realpath "$1")
work=$2
shift 2
runs=${VOK_BENCH_RUNS:-7}
pin=()
[ -n "${VOK_BENCH_PIN:-}" ] && pin=(taskset -c "$VOK_BENCH_PIN")
mkdir -p "$work"
work=$(cd "$work" && pwd)
labels=(tar) commands=("tar -xf $tarball")
for item in "$@"; do
  labels+=("${item%%=*}")
  commands+=("$(realpath "${item#*=}") >/dev/null")
done
declare -A times
for ((round = 0; round < runs; round++)); do
  for i in "${!labels[@]}"; do
    x=$work/x
    rm -rf "$x"
    mkdir -p "$x"
    sync -f "$work"
    start=$(date +%s%N)
    (cd "$x" && "${pin[@]}" sh -c "${commands[$i]}")
    end=$(date +%s%N)
    times[$i]+="$(((end - start) / 1000000)) "
  done
done
rm -rf "$work/x"
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
spread() { tr ' ' '\n' | grep . | sort -n | awk 'NR==1{lo=$1} {hi=$1} END{print lo "-" hi}'; }
base=$(echo "${times[0]}" | median)
echo "| command | median s | spread s | ÷ tar -xf |"
echo "|---|---|---|---|"
for i in "${!labels[@]}"; do
  m=$(echo "${times[$i]}" | median)
  printf '| %s | %.3f | %s | %.2f |\n' "${labels[$i]}" "$(echo "$m / 1000" | bc -l)" \
    "$(echo "${times[$i]}" | spread)" "$(echo "$m / $base" | bc -l)"
done
