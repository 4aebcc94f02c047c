#!/usr/bin/env bash
# One-core packing against xz -9: vokpack -mLEVEL --threads 1 (and a second
# vokpack, e.g. one built from main, beside it) and xz -9 -T1 on the tar of
# the same bytes, all pinned to one core, run after run in turn for ROUNDS
# rounds; one line per run: round, corpus, command, wall seconds, user
# seconds, packed bytes. Take medians and the ratios of one round from it.
#
#   bench/pack_vs_xz.sh VOKPACK [BASE_VOKPACK] > runs.txt
#
# Environment: VOK_VS_XZ_CORPUS (default build/corpus, as
# scripts/bench_corpus.sh makes it), VOK_VS_XZ_LEVEL (default 5),
# VOK_VS_XZ_ROUNDS (default 3), VOK_VS_XZ_CPU (default 2), VOK_VS_XZ_WORK
# (the tars and scratch files, default a temporary directory),
# VOK_VS_XZ_CORPORA (default "text.bin binaries.bin mixed").
set -euo pipefail

vokpack=$(realpath "$1")
base=${2:+$(realpath "$2")}
corpus=$(realpath "${VOK_VS_XZ_CORPUS:-build/corpus}")
level=${VOK_VS_XZ_LEVEL:-5}
corpora=${VOK_VS_XZ_CORPORA:-text.bin binaries.bin mixed}
rounds=${VOK_VS_XZ_ROUNDS:-3}
cpu=${VOK_VS_XZ_CPU:-2}
if [ -n "${VOK_VS_XZ_WORK:-}" ]; then
  work=$VOK_VS_XZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

for e in $corpora; do
  [ -f "$work/$e.tar" ] || tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    -C "$corpus" -cf "$work/$e.tar" "$e"
done

run() {  # ROUND CORPUS NAME OUTPUT COMMAND...
  local r=$1 e=$2 name=$3 out=$4
  shift 4
  /usr/bin/time -f "%e %U" -o "$work/time" taskset -c "$cpu" "$@"
  echo "$r $e $name $(cat "$work/time") $(stat -c %s "$out")"
}

for r in $(seq "$rounds"); do
  for e in $corpora; do
    if [ -n "$base" ]; then
      run "$r" "$e" base "$work/out.vok" "$base" -q "-m$level" --threads 1 "$work/out.vok" "$corpus/$e"
    fi
    run "$r" "$e" vokpack "$work/out.vok" "$vokpack" -q "-m$level" --threads 1 "$work/out.vok" "$corpus/$e"
    run "$r" "$e" xz-9 "$work/out.xz" sh -c "xz -9 -T1 -c '$work/$e.tar' > '$work/out.xz'"
  done
done
rm -f "$work/out.vok" "$work/out.xz" "$work/time"
