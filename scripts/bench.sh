#!/usr/bin/env bash
# `make bench`: the one benchmark run, from a release build with the Google
# Benchmark programs (-DVOK_BENCH=ON), in this order:
#   1. the corpus (scripts/bench_corpus.sh: text, binaries, mixed tree);
#   2. whole programs: packing, with the packing speed of every level and of
#      the peers, each command alone (scripts/bench_packing.sh), then test
#      and extraction speed of voksfx
#      beside the usual tools, sizes, peak memory (scripts/bench_codecs.sh),
#      and the chart of decoding speed against ratio (scripts/bench_chart.sh);
#   3. the component figures (scripts/bench_components.sh);
#   4. archives that grow: a 4 GiB entry, 100,000 files, 50 volumes
#      (scripts/bench_scale.sh);
#   5. the goals, each computed from the figures of this run.
# The result, with the machine it ran on, goes to stdout and to
# WORK/RESULTS.md; a full run (the default 100 MB corpus) also writes it to
# bench/RESULTS.md and between the bench-results markers of README.md.
#   scripts/bench.sh [BUILD_DIR]
# Environment:
#   VOK_BENCH_CORPUS_MB  corpus size per kind (default 100); any other size is
#                        a quick mode that writes nothing into the repository
#                        (unless VOK_BENCH_WRITE=1) and shrinks the scale cases
#   VOK_BENCH_WRITE      1 or 0: write bench/RESULTS.md and README.md or not
#   VOK_BENCH_RUNS       rounds of every whole-program timing (default 5)
#   VOK_BENCH_REPS       repetitions of every component case (default 5)
#   VOK_BENCH_JOBS       parallel packing jobs (default 8)
#   VOK_BENCH_PACK       0: leave out the packing speed, each command timed
#                        alone (scripts/bench_packing.sh; its other knobs
#                        VOK_BENCH_PACK_* are described there)
#   VOK_BENCH_SKIP_SCALE set to skip step 4
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/bench}" && pwd)
. "$root/scripts/bench_lib.sh"
export LC_ALL=C
started=$EPOCHREALTIME
mb=${VOK_BENCH_CORPUS_MB:-100}
if [ "$mb" = 100 ]; then
  corpus=$root/build/corpus
  work=$root/build/bench-work
  write=${VOK_BENCH_WRITE:-1}
  unset VOK_BENCH_QUICK
else
  corpus=$root/build/corpus-${mb}mb
  work=$root/build/bench-work-${mb}mb
  write=${VOK_BENCH_WRITE:-0}
  export VOK_BENCH_QUICK=1
fi
mkdir -p "$work"
export VALUES=$work/values.tsv
: > "$VALUES"
log() { echo "bench: $*" >&2; }
phase() { log "$1 ($(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s)"; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
memory=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
commit=$(git -C "$root" rev-parse --short HEAD 2> /dev/null || echo unknown)
git -C "$root" diff --quiet HEAD -- src pack 2> /dev/null || commit="$commit (with local changes)"
compiler=$(awk -F= '/^CMAKE_CXX_COMPILER:/ { print $2 }' "$build/CMakeCache.txt" 2> /dev/null || true)
compiler=$("${compiler:-c++}" --version 2> /dev/null | head -n 1)
date_started=$(date -u '+%Y-%m-%d %H:%M UTC')

phase "corpus"
CORPUS_BYTES=$((mb * 1048576)) "$root/scripts/bench_corpus.sh" "$corpus" > /dev/null
strip -o "$work/voksfx.stripped" "$build/voksfx"
stripped=$(stat -c %s "$work/voksfx.stripped")
rm -f "$work/voksfx.stripped"
failed=0

phase "whole programs"
"$root/scripts/bench_codecs.sh" "$build" "$corpus" "$work" > "$work/codecs.md" || failed=1
phase "chart"
chart=0
"$root/scripts/bench_chart.sh" "$VALUES" "$work/decode-speed" && chart=1 || log "no chart drawn"
phase "components"
"$root/scripts/bench_components.sh" "$build" "$work" "$corpus" > "$work/components.md" || failed=1
# The cross-built module under its emulator beside the native one: test
# speed of the text corpus only, a sanity figure (emulated speed is no goal).
: > "$work/modules.md"
for cross in aarch64 x86_64; do
  [ -f "$build/$cross/voksfx" ] && command -v "qemu-$cross" > /dev/null || continue
  phase "$cross module under qemu-$cross"
  VOK_BENCH_CORPORA=text VOK_BENCH_KINDS=m3 VOK_BENCH_EXTRACT=0 VOK_BENCH_RUNS=3 \
    "$root/scripts/bench_modules.sh" "$build/vokpack" "$corpus" "$work/modules" \
    "native=$build/voksfx" "$cross (qemu-$cross)=$build/$cross/voksfx@qemu-$cross" \
    > "$work/modules.md" || failed=1
done
if [ -z "${VOK_BENCH_SKIP_SCALE:-}" ]; then
  phase "scale"
  "$root/scripts/bench_scale.sh" "$build" "$corpus" "$work" > "$work/scale.md" || failed=1
else
  : > "$work/scale.md"
fi
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

# ---------------------------------------------------------------------------
# The goals.
# goal TEXT VALUE LIMIT at-least|at-most [NOTE]: one row, VALUE beside LIMIT.
goal() {
  local verdict
  verdict=$(awk -v v="$2" -v l="$3" -v d="$4" 'BEGIN {
    if (v == "-" || v == "") { print "not measured"; exit }
    ok = d == "at-least" ? v + 0 >= l + 0 : v + 0 <= l + 0
    print ok ? "met" : "not met"
  }')
  echo "| $1 | $2 | ${4/-/ } $3 | $verdict |"
}
div() { ratio "$1" "$2"; }
corpora="text binaries mixed"
{
  echo "| goal | measured | wanted | |"
  echo "|---|---|---|---|"
  for n in $corpora; do
    goal "LZ -m3 \`-t\` on $n: speed / \`gzip -dc\`" \
      "$(div "$(get "mbs.$n.test.vok-m3")" "$(get "mbs.$n.test.gzip")")" 1.5 at-least
    want=1
    [ "$n" = mixed ] && want=0.8
    goal "LZ -m3 \`-t\` on $n: speed / \`libdeflate-gunzip\`" \
      "$(div "$(get "mbs.$n.test.vok-m3")" "$(get "mbs.$n.test.libdeflate")")" "$want" at-least
  done
  goal "LZ -m3 --no-solid \`-t\` on mixed: speed / \`libdeflate-gunzip\`" \
    "$(div "$(get "mbs.mixed.test.vok-m3ns")" "$(get "mbs.mixed.test.libdeflate")")" 0.8 at-least
  goal "PPM order 6 \`-t\` on text: speed / \`bzip2 -dc\`" \
    "$(div "$(get mbs.text.test.vok-ppm6)" "$(get mbs.text.test.bzip2)")" 1 at-least
  goal "extraction of the mixed tree (-m3 --no-solid, file by file): time / \`tar -xf\` of the uncompressed tar" \
    "$(div "$(get time.mixed.extract.vok-m3ns)" "$(get time.mixed.extract.tar)")" 1 at-most
  goal "extraction of the mixed tree (-m3, one solid run by default): time / \`tar -xf\` of the uncompressed tar" \
    "$(div "$(get time.mixed.extract.vok-m3)" "$(get time.mixed.extract.tar)")" 1 at-most
  for n in $corpora; do
    goal "stored extraction of $n: time / \`cp -r\`" \
      "$(div "$(get "time.$n.extract.vok-m0")" "$(get "time.$n.extract.cp")")" 1.2 at-most
  done
  goal "-m5 size on text / \`brotli -q 11 -w 22\`" \
    "$(div "$(get size.text.vok-m5)" "$(get size.text.tar.br)")" 1 at-most
  for n in $corpora; do
    goal "-m3 size on $n / \`gzip -9\`" "$(div "$(get "size.$n.vok-m3")" "$(get "size.$n.9.tar.gz")")" 1 at-most
  done
  # gzip packs the tar as one stream, as the default solid run does (above);
  # the per-file archive beside zip's per-file deflate.
  goal "-m3 --no-solid size on mixed / \`zip -9\` (both per file)" \
    "$(div "$(get size.mixed.vok-m3ns)" "$(get size.mixed.9.zip)")" 1 at-most
  # Packing (scripts/bench_packing.sh): each command timed alone, MB/s of
  # the corpus's file bytes; the figures stand beside the ratio.
  mbs() { fmt "$(get "packmbs.$1")"; }
  cores=${VOK_BENCH_PACK_CORES:-0-7}
  for n in $corpora; do
    goal "default -m3 size on $n ($(get "size.$n.vok-m3") bytes) / \`tar \\| gzip -9\` ($(get "size.$n.9.tar.gz") bytes)" \
      "$(div "$(get "size.$n.vok-m3")" "$(get "size.$n.9.tar.gz")")" 0.80 at-most
    goal "default -m3 packing of $n on all cores ($(mbs "$n.vok-m3.all") MB/s) / \`gzip -9\` ($(mbs "$n.gzip9.1") MB/s)" \
      "$(div "$(get "packmbs.$n.vok-m3.all")" "$(get "packmbs.$n.gzip9.1")")" 1 at-least
    goal "-m5 packing of $n on one core ($(mbs "$n.vok-m5.1") MB/s) / \`xz -9 -T1\` ($(mbs "$n.xz9.1") MB/s)" \
      "$(div "$(get "packmbs.$n.vok-m5.1")" "$(get "packmbs.$n.xz9.1")")" 1 at-least
    for l in m3 m5; do
      goal "-$l packing of $n on 8 cores, \`taskset -c $cores\` ($(mbs "$n.vok-$l.8") MB/s) / one core ($(mbs "$n.vok-$l.1") MB/s)" \
        "$(div "$(get "packmbs.$n.vok-$l.8")" "$(get "packmbs.$n.vok-$l.1")")" 5 at-least
    done
  done
  kdf=$(get comp.kdf.ours)
  for n in text binaries; do
    for mode in test extract; do
      goal "encrypted -m3, $mode of $n: (time - one key derivation) / unencrypted time" \
        "$(awk -v e="$(get "time.$n.$mode.vok-m3e")" -v k="$kdf" -v p="$(get "time.$n.$mode.vok-m3")" 'BEGIN {
          if (e == "-" || k == "-" || p == "-" || p == 0) print "-"; else printf "%.2f\n", (e - k / 1000) / p }')" \
        1.1 at-most
    done
  done
  goal "key derivation: time / OpenSSL SHA-1 loop" "$(div "$kdf" "$(get comp.kdf.openssl)")" 1.3 at-most
  # Peak memory: the 4 MiB window, the filter machine's 256 KiB, at most
  # 2 MiB besides, and the 64 MB PPM model where one is used.
  base=$((4096 + 256 + 2048))
  worst=$(awk -F'\t' '$1 ~ /^rss\./ && $1 ~ /vok-/ && $1 !~ /ppm/ { if ($4 > m) m = $4 } END { print m ? m : "-" }' "$VALUES")
  goal "peak memory of LZ and stored rows (KiB), worst case" "$worst" "$base" at-most
  worst=$(awk -F'\t' '$1 ~ /^rss\./ && $1 ~ /ppm/ { if ($4 > m) m = $4 } END { print m ? m : "-" }' "$VALUES")
  goal "peak memory of PPM rows (KiB), worst case, 64 MB model" "$worst" "$((base + 65536))" at-most
} > "$work/goals.md"

# ---------------------------------------------------------------------------
# The report.
{
  echo "Machine: $cpu, $(nproc) cores, $memory, Linux $(uname -r); load average $load_before before, $load_after after."
  echo "Run: $date_started, commit $commit, $compiler; scripts/bench.sh took $elapsed s (the build before it not counted)."
  echo "Corpus: ${mb} MB of each kind (scripts/bench_corpus.sh); MB = 10^6 bytes. Stripped voksfx: $stripped bytes."
} > "$work/head.md"
{
  cat "$work/head.md"
  echo
  echo "Goals (ratios from this run's medians):"
  echo
  cat "$work/goals.md"
  cat "$work/codecs.md"
} > "$work/summary.md"
{
  echo "# Benchmark results"
  echo
  echo "Written by \`make bench\` (scripts/bench.sh); bench/README.md says how each figure is measured."
  echo
  if [ "$chart" = 1 ]; then
    echo "![Decoding speed against compression ratio, per corpus](decode-speed.svg)"
    echo
  fi
  cat "$work/summary.md"
  echo
  echo "Components (Google Benchmark programs in bench/; median (min-max) of ${VOK_BENCH_REPS:-5} repetitions):"
  echo
  cat "$work/components.md"
  if [ -s "$work/modules.md" ]; then
    echo
    echo "The cross-built module under user-mode emulation beside the native module, on the same archive (scripts/bench_modules.sh; median (min-max) of 3 runs; emulated speed is a sanity figure, not a goal):"
    echo
    cat "$work/modules.md"
  fi
  if [ -s "$work/scale.md" ]; then
    echo
    echo "Archives that grow (voksfx alone; median (min-max) of ${VOK_BENCH_SCALE_RUNS:-3} runs for the volumes, one run for the others):"
    cat "$work/scale.md"
  fi
} > "$work/RESULTS.md"
cat "$work/RESULTS.md"

if [ "$write" = 1 ]; then
  cp "$work/RESULTS.md" "$root/bench/RESULTS.md"
  if [ "$chart" = 1 ]; then
    cp "$work/decode-speed.svg" "$root/bench/decode-speed.svg"
    [ -f "$work/decode-speed.png" ] && cp "$work/decode-speed.png" "$root/bench/decode-speed.png"
  fi
  readme=$root/README.md
  if grep -q '^<!-- bench-results:begin -->' "$readme" && grep -q '^<!-- bench-results:end -->' "$readme"; then
    # The README takes the summary up to the sizes; packing times, memory,
    # components and the scale cases stay in bench/RESULTS.md.
    {
      awk '/^Packing time/ { exit } { print }' "$work/summary.md"
      echo "Packing times, peak memory, the component figures and the archives that grow: bench/RESULTS.md."
    } > "$work/readme-block.md"
    awk -v block="$work/readme-block.md" '
      /^<!-- bench-results:begin -->/ { print; while ((getline line < block) > 0) print line; skip = 1; next }
      /^<!-- bench-results:end -->/ { skip = 0 }
      !skip { print }' "$readme" > "$work/README.md.new"
    cat "$work/README.md.new" > "$readme"
  fi
  log "wrote bench/RESULTS.md"
fi
[ $failed = 0 ] || log "some measurements failed (see above)"
exit $failed
