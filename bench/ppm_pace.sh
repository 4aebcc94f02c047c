#!/usr/bin/env bash
# Testing speed of PPM entries beside `bzip2 -dc` on the same bytes, at
# several orders, for one or more builds of the module in one run (before and
# after a change).
#   bench/ppm_pace.sh WORK VOKPACK TEXT MODULE...
# The first run packs TEXT into WORK (`--ppm=ORDER --threads 1`, one archive
# per order of VOK_PPM_PACE_ORDERS, default "4 6 8 16", packed without --sfx
# by VOKPACK) and makes its bzip2 -9 file; later runs with the same WORK keep
# them. Each MODULE is a voksfx binary; the program it makes with an archive
# is the module followed by the archive.
# Rounds alternate bzip2 and every module at every order
# (VOK_PPM_PACE_RUNS, default 7), pinned to one core (VOK_PPM_PACE_CPU,
# default 6). A cell is the median wall time of `x.sfx -t` or
# `bzip2 -dc FILE > /dev/null`, its MB/s of TEXT's bytes, and the ratio
# bzip2's median over the module's (higher is faster for us). On a loaded
# machine the medians of different rounds drift; the last table pairs every
# module with the first one within each round (the first's time over this
# one's) and gives the median of those ratios, the steadier before/after
# figure. A run that fails (a CRC error, say) is reported and ends the script.
set -euo pipefail
if [ $# -lt 4 ]; then
  echo "usage: $0 WORK VOKPACK TEXT MODULE..." >&2
  exit 2
fi
work=$1
vokpack=$2
text=$3
shift 3
runs=${VOK_PPM_PACE_RUNS:-7}
cpu=${VOK_PPM_PACE_CPU:-6}
orders=${VOK_PPM_PACE_ORDERS:-"4 6 8 16"}
mkdir -p "$work/sfx" "$work/times"
rm -f "$work"/times/*
bytes=$(stat -c %s "$text")

for o in $orders; do
  if [ ! -s "$work/text.o$o.vok" ]; then
    "$vokpack" -q --ppm="$o" --threads 1 "$work/text.o$o.vok" "$text"
  fi
done
[ -s "$work/text.bz2" ] || bzip2 -9 -c "$text" > "$work/text.bz2"

# shellcheck source=bench/pace_lib.sh
. "$(dirname "$0")/pace_lib.sh"
names=
for o in $orders; do names="$names text.o$o"; done
make_programs "$names" "$@"

for ((r = 1; r <= runs; r++)); do
  timed bzip2 taskset -c "$cpu" bzip2 -dc "$work/text.bz2"
  for o in $orders; do
    for m in "${modules[@]}"; do
      timed "o$o.$m" taskset -c "$cpu" "$work/sfx/text.o$o.$m.sfx" -t
    done
  done
done

mbs() { echo "$bytes / $1" | bc -l; }
bz=$(median < "$work/times/bzip2")
printf 'bzip2 -dc: %.1f ms, %.1f MB/s (%d rounds, core %s)\n\n' \
  "$(echo "$bz / 1000" | bc -l)" "$(mbs "$bz")" "$runs" "$cpu"
printf '%-8s' order
for m in "${modules[@]}"; do printf ' %10s %7s %6s' "vok$m ms" "MB/s" ratio; done
printf '\n'
for o in $orders; do
  printf '%-8s' "$o"
  for m in "${modules[@]}"; do
    v=$(median < "$work/times/o$o.$m")
    printf ' %10.1f %7.1f %6.3f' "$(echo "$v / 1000" | bc -l)" "$(mbs "$v")" "$(echo "$bz / $v" | bc -l)"
  done
  printf '\n'
done
if [ "$m" -gt 1 ]; then
  printf '\npaired within rounds, speed of each module over vok1:\n%-8s' order
  for m in "${modules[@]:1}"; do printf ' %8s' "vok$m"; done
  printf '\n'
  for o in $orders; do
    printf '%-8s' "$o"
    for m in "${modules[@]:1}"; do
      r=$(paste "$work/times/o$o.1" "$work/times/o$o.$m" | awk '{ print $1 / $2 }' | median)
      printf ' %8.3f' "$r"
    done
    printf '\n'
  done
fi
