#!/usr/bin/env bash
# Whole-program figures on the corpus (scripts/bench_corpus.sh), in one run:
# compressed sizes, compression speed of vokpack (LZ levels and PPM orders
# with 64 MB), decode speed of `voksfx -t`
# beside gzip, libdeflate, xz (and bzip2, zstd), and peak resident memory.
#   scripts/bench_codecs.sh BUILD_DIR [CORPUS_DIR]
set -euo pipefail
build=$(cd "${1:-build/bench}" && pwd)
corpus=${2:-build/corpus}
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/bench_corpus.sh" "$corpus" >/dev/null
corpus=$(cd "$corpus" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vokbench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C
levels=${VOK_BENCH_LEVELS:-"3 5"}
ppm_orders=${VOK_BENCH_PPM_ORDERS:-"4 6 16"}

# run CMD...: sets $secs and $rss_kb (GNU time), output to /dev/null
run() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/stderr" || {
    echo "failed: $*" >&2; cat "$work/stderr" >&2; return 1; }
  read -r secs rss_kb < "$work/time"
}
mbs() { awk -v b="$1" -v s="$2" 'BEGIN { if (s <= 0) s = 0.005; printf "%.1f", b / 1e6 / s }'; }

printf '%-9s %-16s %12s %7s %10s %10s %9s\n' corpus codec bytes ratio 'pack MB/s' 'dec MB/s' 'dec RSS'
for name in text binaries mixed; do
  src="$corpus/$name.bin"
  if [ "$name" = mixed ]; then
    tar --sort=name --mtime=@0 --owner=0 --group=0 -C "$corpus" -cf "$work/mixed.tar" mixed
    src="$work/mixed.tar"
    input="$corpus/mixed"
  else
    input="$src"
  fi
  raw=$(stat -c %s "$src")
  row() { printf '%-9s %-16s %12d %7.3f %10s %10s %8sK\n' "$name" "$1" "$2" "$(awk -v a="$2" -v b="$raw" 'BEGIN{print a/b}')" "$3" "$4" "$5"; }

  for lvl in $levels; do
    out="$work/$name-m$lvl.sfx"
    run "$build/vokpack" -q --sfx --module "$build/voksfx" -m"$lvl" "$out" "$input"; ps=$secs
    size=$(( $(stat -c %s "$out") - $(stat -c %s "$build/voksfx") ))
    cd "$work"; run "$out" -t; cd - >/dev/null; row "vok -m$lvl" "$size" "$(mbs "$raw" "$ps")" "$(mbs "$raw" "$secs")" "$rss_kb"
    rm -f "$out"
  done
  for order in $ppm_orders; do
    out="$work/$name-ppm$order.sfx"
    run "$build/vokpack" -q --sfx --module "$build/voksfx" --ppm="$order" --ppm-memory 64 "$out" "$input"; ps=$secs
    size=$(( $(stat -c %s "$out") - $(stat -c %s "$build/voksfx") ))
    cd "$work"; run "$out" -t; cd - >/dev/null; row "vok --ppm=$order" "$size" "$(mbs "$raw" "$ps")" "$(mbs "$raw" "$secs")" "$rss_kb"
    rm -f "$out"
  done
  for c in "gzip -9:gzip -dc" "xz -6:xz -dc" "xz -9:xz -dc" "bzip2 -9:bzip2 -dc" "zstd -19 -T1:zstd -dc"; do
    enc=${c%%:*}; dec=${c#*:}
    run sh -c "$enc -c '$src' > '$work/c'"; ps=$secs
    size=$(stat -c %s "$work/c")
    run sh -c "$dec '$work/c'"; row "$enc" "$size" "$(mbs "$raw" "$ps")" "$(mbs "$raw" "$secs")" "$rss_kb"
    if [ "$enc" = "gzip -9" ] && command -v libdeflate-gunzip >/dev/null; then
      cp "$work/c" "$work/c.gz"
      run libdeflate-gunzip -c "$work/c.gz"; row "libdeflate -d" "$size" "-" "$(mbs "$raw" "$secs")" "$rss_kb"
      rm -f "$work/c.gz"
    fi
  done
  rm -f "$work/c" "$work/mixed.tar"
done
