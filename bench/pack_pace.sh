#!/usr/bin/env bash
# Packing speed and size of one or more packer builds on the same input, one
# thread pinned to one core (before and after a change to the parse or the
# block coding).
#   bench/pack_pace.sh WORK INPUT VOKPACK...
# INPUT is a file or a directory; each VOKPACK is a vokpack binary (or a
# program running one). Rounds alternate the builds (VOK_PACE_RUNS, default
# 7), `--threads 1` pinned with `taskset -c VOK_PACE_CPU` (default 2), at
# level VOK_PACE_LEVEL (default 3); VOK_PACE_ARGS adds options. A row gives
# the build's archive size, the median wall time, MB/s of input over it and
# the ratio of its time to the first build's (below 1: faster). The archives
# of the builds are checked to decode to the input (`vokpack --test`).
set -euo pipefail
work=$1
input=$2
shift 2
runs=${VOK_PACE_RUNS:-7}
cpu=${VOK_PACE_CPU:-2}
level=${VOK_PACE_LEVEL:-3}
read -r -a extra <<< "${VOK_PACE_ARGS:-}"
mkdir -p "$work/times"
rm -f "$work"/times/*
# shellcheck source=bench/pace_lib.sh
. "$(dirname "$0")/pace_lib.sh"

# A link given as INPUT stands for what it names.
input=$(readlink -f "$input")
bytes=$(du -sb --apparent-size "$input" | cut -f1)
dir=$(dirname "$input")
name=$(basename "$input")
builds=("$@")
# The packer's summary goes to standard error.
pack() { "$@" 2> /dev/null; }
for ((r = 1; r <= runs; r++)); do
  for ((b = 0; b < ${#builds[@]}; b++)); do
    timed "$b" pack taskset -c "$cpu" "${builds[$b]}" "-m$level" --threads 1 "${extra[@]}" \
      -C "$dir" "$work/pace.$b.vok" "$name"
  done
done

printf '%-4s %12s %10s %8s %7s  %s\n' build bytes "median s" MB/s ratio vokpack
first=$(median < "$work/times/0")
for ((b = 0; b < ${#builds[@]}; b++)); do
  "${builds[$b]}" --test "$work/pace.$b.vok" > /dev/null
  t=$(median < "$work/times/$b")
  printf '%-4s %12d %10.2f %8.2f %7.3f  %s\n' "$b" "$(stat -c %s "$work/pace.$b.vok")" \
    "$(echo "$t / 1000000" | bc -l)" "$(echo "$bytes / $t" | bc -l)" \
    "$(echo "$t / $first" | bc -l)" "${builds[$b]}"
done
