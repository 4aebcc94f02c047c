#!/usr/bin/env bash
# Packed size of the LZ encoder at each level beside gzip -9 on the same files.
#   bench/lz_vs_gzip.sh BENCH_BUILD FILE...
# BENCH_BUILD is a build with -DVOK_BENCH=ON. The encoder's figure is the raw
# LZ stream of one entry (no archive headers).
set -euo pipefail
build=$1; shift
list=$(IFS=:; echo "$*")
printf '%-40s %12s %12s %12s %12s %12s %12s %12s\n' file input gzip-9 m1 m2 m3 m4 m5
declare -A size
while read -r name level input packed; do
  size[$name.$level]=$packed
  size[$name.input]=$input
done < <(VOK_LZ_ENCODE_FILES=$list VOK_LZ_ENCODE_SIZES=1 "$build/bench/lz_encode_bench")
for f in "$@"; do
  g=$(gzip -9 -c "$f" | wc -c)
  printf '%-40s %12s %12s %12s %12s %12s %12s %12s\n' "$(basename "$f")" "${size[$f.input]}" "$g" \
    "${size[$f.1]}" "${size[$f.2]}" "${size[$f.3]}" "${size[$f.4]}" "${size[$f.5]}"
done
