#!/usr/bin/env bash
# Testing speed of the LZ decoder beside libdeflate-gunzip on the same bytes,
# for one or more builds of the module in one run (before and after a change).
#   bench/lz_pace.sh WORK MODULE...
# WORK holds the archives packed without --sfx, NAME.vok (for instance
# text.m3.vok, binaries.m5.vok, mixed.m3.vok, mixed.m3ns.vok), and beside
# each corpus's tar its gzip file, in/CORPUS.L.tar.gz (L is VOK_PACE_GZIP,
# default 9; `make bench` times libdeflate on the -6 file), CORPUS being the
# archive name up to the first dot. Each MODULE is a voksfx binary; the
# program it makes with an archive is the module followed by the archive.
# Rounds alternate every command of every archive (VOK_PACE_RUNS, default 7),
# pinned to one core (VOK_PACE_CPU, default 2); a cell is the median wall
# time of `x.sfx -t` or `libdeflate-gunzip -c FILE > /dev/null`, and the
# ratio is libdeflate's median over the module's (higher is faster for us).
set -euo pipefail
work=$1
shift
runs=${VOK_PACE_RUNS:-7}
cpu=${VOK_PACE_CPU:-2}
level=${VOK_PACE_GZIP:-9}
mkdir -p "$work/sfx" "$work/times"
rm -f "$work"/times/*

archives=()
for a in "$work"/*.vok; do archives+=("$(basename "$a" .vok)"); done
# shellcheck source=bench/pace_lib.sh
. "$(dirname "$0")/pace_lib.sh"
make_programs "${archives[*]}" "$@"

for ((r = 1; r <= runs; r++)); do
  for a in "${archives[@]}"; do
    c=${a%%.*}
    timed "$a.libdeflate" taskset -c "$cpu" libdeflate-gunzip -c "$work/in/$c.$level.tar.gz"
    for m in "${modules[@]}"; do
      timed "$a.$m" taskset -c "$cpu" "$work/sfx/$a.$m.sfx" -t
    done
  done
done

printf '%-16s %12s' archive "libdeflate ms"
for m in "${modules[@]}"; do printf ' %10s %7s' "vok$m ms" ratio; done
printf '\n'
for a in "${archives[@]}"; do
  ld=$(median < "$work/times/$a.libdeflate")
  printf '%-16s %12.1f' "$a" "$(echo "$ld / 1000" | bc -l)"
  for m in "${modules[@]}"; do
    v=$(median < "$work/times/$a.$m")
    printf ' %10.1f %7.2f' "$(echo "$v / 1000" | bc -l)" "$(echo "$ld / $v" | bc -l)"
  done
  printf '\n'
done
