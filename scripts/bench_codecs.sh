#!/usr/bin/env bash
# Whole programs on the corpus: the module beside the usual tools.
#   scripts/bench_codecs.sh BUILD_DIR CORPUS_DIR WORK_DIR
# Needs $VALUES (see bench_lib.sh); prints the tables as Markdown on stdout,
# progress on stderr.
#
# Three steps:
# 1. Packing. First the packing speed (scripts/bench_packing.sh, each command
#    timed alone; VOK_BENCH_PACK=0 leaves it out): it packs every level -m1 to
#    -m5 and --ppm=6 and the peers' files it times (gzip -9, xz -6/-9,
#    zstd -19, brotli). Then, in parallel ($VOK_BENCH_JOBS jobs, default 8,
#    --threads 1 each), whatever of the following is not made yet: the module's
#    archives of every corpus (stored, -m3, -m5, PPM order 6, -m3 encrypted;
#    for the binaries also -m3 without the automatic x86 filter, for the mixed
#    tree -m3 --no-solid, file by file, beside the default solid run; every
#    level -m1 to -m5 for the table by level and the chart, and for the chart
#    more PPM orders, which are only tested), and the peers'
#    files of the same content as a tar (gzip -6/-9, zstd -3/-19, xz -6/-9,
#    bzip2 -9, brotli -q 11 -w 22, zip -6/-9). The peers' files depend only
#    on the corpus and are kept for the next run in $VOK_BENCH_CACHE (default
#    WORK_DIR/cache), under the checksum of the tar they were made from.
# 2. Timing, strictly one command at a time: for each corpus, first every
#    test (-t, or decoding to /dev/null), then every extraction into a fresh
#    directory; each round runs every command of the group once, module and
#    peers in turn, for $VOK_BENCH_RUNS rounds (default 5). Wall time by the
#    shell's clock around GNU time, which gives the peak resident memory.
#    Between extractions the previous tree is removed and the file system
#    synced, untimed. The module's first extraction is compared with the
#    corpus.
# 3. The tables: MB/s of output (the corpus's file bytes over the wall time),
#    median and spread (min-max) of the rounds; sizes; peak memory.
set -euo pipefail
build=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
work=$3
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench_lib.sh"
export LC_ALL=C
runs=${VOK_BENCH_RUNS:-5}
jobs=${VOK_BENCH_JOBS:-8}
password=${VOK_BENCH_PASSWORD:-bench password}
corpora=${VOK_BENCH_CORPORA:-"text binaries mixed"}
# Rows left out of the rounds to keep the run short: PPM extraction of the
# binaries (as slow as its test).
skip=${VOK_BENCH_SKIP:-"binaries.extract.vok-ppm6"}
# The chart (scripts/bench_chart.sh) wants every level and more PPM orders
# beside the peers' other levels: test rows of their own, left out with
# VOK_BENCH_CHART=0.
chart=${VOK_BENCH_CHART:-1}
chart_orders=${VOK_BENCH_CHART_ORDERS:-"4 8 16"}
# The packing speed of the levels and the peers, each command alone
# (scripts/bench_packing.sh); VOK_BENCH_PACK=0 leaves it out, and the levels
# are then packed among the parallel jobs.
timing=${VOK_BENCH_PACK:-1}
vokpack=$build/vokpack
voksfx=$build/voksfx
module_size=$(stat -c %s "$voksfx")
cache=${VOK_BENCH_CACHE:-$work/cache}
mkdir -p "$cache" "$work/in" "$work/vok" "$work/log"
rm -f "$work"/vok/*.sfx "$work"/vok/*.pack
printf '%s\n' "$password" > "$work/password"
# The module asks for the password once; the answer "a" covers the questions
# of later entries, should there be any.
printf '%s\na\n' "$password" > "$work/answers"

log() { echo "bench: $*" >&2; }

# ---------------------------------------------------------------------------
# 1. Packing.
# shellcheck disable=SC2086
prepare_inputs "$corpus" "$work" "$cache" $corpora
# The levels and the peers' speed, each command timed alone
# (scripts/bench_packing.sh): it leaves the archives of the levels and the
# peers' files it timed, which the parallel jobs below then skip.
failed=0
: > "$work/packing.md"
if [ "$timing" = 1 ]; then
  VOK_BENCH_INPUT_READY=1 "$root/scripts/bench_packing.sh" "$build" "$corpus" "$work" > "$work/packing.md" || failed=1
fi
jobfile=$work/jobs
: > "$jobfile"
job() { printf '%s\n' "$*" >> "$jobfile"; }
# vok ID COMMAND: a packing job for WORK/vok/NAME.ID.sfx unless that is made.
vok() { [ -s "$v.$1.sfx" ] || job "$2"; }
for n in $corpora; do
  e=$(entry_of "$n")
  tar=$work/in/$n.tar
  c=$cache/$n
  for p in "gzip -6:6.tar.gz" "gzip -9:9.tar.gz" "zstd -q -3:3.tar.zst" "zstd -q -19:19.tar.zst" \
    "xz -T1 -6:6.tar.xz" "xz -T1 -9:9.tar.xz" "bzip2 -9:tar.bz2" "brotli -q 11 -w 22:tar.br"; do
    [ -s "$c.${p#*:}" ] || job "${p%%:*} -c '$tar' > '$c.${p#*:}.tmp' && mv '$c.${p#*:}.tmp' '$c.${p#*:}'"
  done
  for l in 6 9; do
    [ -s "$c.$l.zip" ] || job "cd '$corpus' && rm -f '$c.$l.zip.tmp' && zip -q -r -$l '$c.$l.zip.tmp' '$e' && mv '$c.$l.zip.tmp' '$c.$l.zip'"
  done
  v=$work/vok/$n
  pack="cd '$corpus' && /usr/bin/time -f %e -o"
  # One thread each: the jobs share the cores already.
  opts="-q --sfx --module '$voksfx' --threads 1"
  vok m0 "$pack '$v.m0.pack' '$vokpack' $opts -m0 '$v.m0.sfx' '$e'"
  for l in 1 2 3 4 5; do vok m$l "$pack '$v.m$l.pack' '$vokpack' $opts -m$l '$v.m$l.sfx' '$e'"; done
  vok ppm6 "$pack '$v.ppm6.pack' '$vokpack' $opts --ppm=6 '$v.ppm6.sfx' '$e'"
  vok m3e "$pack '$v.m3e.pack' '$vokpack' $opts -m3 --password-file '$work/password' '$v.m3e.sfx' '$e'"
  [ "$n" = binaries ] && vok m3nf "$pack '$v.m3nf.pack' '$vokpack' $opts -m3 --filter none '$v.m3nf.sfx' '$e'"
  [ "$n" = mixed ] && vok m3ns "$pack '$v.m3ns.pack' '$vokpack' $opts -m3 --no-solid '$v.m3ns.sfx' '$e'"
  # More PPM orders, for the chart (tested only).
  if [ "$chart" = 1 ]; then
    for o in $chart_orders; do vok "ppm$o" "$pack '$v.ppm$o.pack' '$vokpack' $opts --ppm=$o '$v.ppm$o.sfx' '$e'"; done
  fi
done
log "packing: $(wc -l < "$jobfile") jobs, $jobs at a time"
# The slow jobs first (the binaries' slowest of all), so that they do not end
# the step alone.
awk '{
    if ($0 ~ /binaries/ && $0 ~ /brotli|-m5/) first[++a] = $0
    else if ($0 ~ /-19|-9|brotli|-m4|-m5|ppm/) slow[++b] = $0
    else rest[++c] = $0
  }
  END {
    for (i = 1; i <= a; i++) print first[i]
    for (i = 1; i <= b; i++) print slow[i]
    for (i = 1; i <= c; i++) print rest[i]
  }' "$jobfile" > "$jobfile.order"
xargs -d '\n' -P "$jobs" -I{} sh -c '{}' < "$jobfile.order" > "$work/log/pack.log" 2>&1 || {
  log "a packing job failed:"
  cat "$work/log/pack.log" >&2
  exit 1
}
for n in $corpora; do
  for f in "$work/vok/$n".*.sfx; do
    id=$(basename "$f" .sfx)
    id=${id#"$n".}
    size=$(($(stat -c %s "$f") - module_size))
    put "size.$n.vok-$id" "$size" "$size" "$size" bytes
    # The timed archives have no job time: their speed is in packing.md.
    [ -f "$work/vok/$n.$id.pack" ] || continue
    s=$(cat "$work/vok/$n.$id.pack")
    put "pack.$n.vok-$id" "$s" "$s" "$s" s
  done
  for f in "$cache/$n".*; do
    id=${f#"$cache/$n".}
    case $id in sha1 | *.tmp) continue ;; esac
    s=$(stat -c %s "$f")
    put "size.$n.$id" "$s" "$s" "$s" bytes
  done
done

# ---------------------------------------------------------------------------
# 2. Timing.
# measure KEY DIR INPUT COMMAND: one timed run of `sh -c COMMAND` in DIR with
# stdin from INPUT; appends seconds to $work/t/KEY and KiB to $work/m/KEY.
mkdir -p "$work/t" "$work/m"
rm -f "$work"/t/* "$work"/m/*
measure() {
  local key=$1 dir=$2 input=$3 cmd=$4 t0 t1
  cd "$dir"
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" sh -c "$cmd" < "$input" > /dev/null 2> "$work/stderr"; then
    cd "$work"
    log "failed: $cmd"
    cat "$work/stderr" >&2
    failed=1
    return 1
  fi
  t1=$EPOCHREALTIME
  cd "$work"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >> "$work/t/$key"
  tail -n 1 "$work/rss" >> "$work/m/$key"
}

x=$work/x
fresh() {
  rm -rf "$x"
  mkdir -p "$x"
  sync -f "$work"
}

for n in $corpora; do
  e=$(entry_of "$n")
  v=$work/vok/$n
  c=$cache/$n
  vok_ids="m0 m3 m5 ppm6 m3e"
  [ "$n" = binaries ] && vok_ids="m0 m3 m3nf m5 ppm6 m3e"
  [ "$n" = mixed ] && vok_ids="m0 m3 m3ns m5 ppm6 m3e"
  for mode in test extract; do
    rows=()
    for id in $vok_ids; do
      in=/dev/null
      [ "$id" = m3e ] && in=$work/answers
      if [ "$mode" = test ]; then
        rows+=("vok-$id|$in|'$v.$id.sfx' -t")
      else
        rows+=("vok-$id|$in|'$v.$id.sfx'")
      fi
    done
    if [ "$mode" = test ] && [ "$chart" = 1 ]; then
      for id in m1 m2 m4; do rows+=("vok-$id|/dev/null|'$v.$id.sfx' -t"); done
      for o in $chart_orders; do rows+=("vok-ppm$o|/dev/null|'$v.ppm$o.sfx' -t"); done
      rows+=("gzip9|/dev/null|gzip -dc '$c.9.tar.gz'"
        "libdeflate9|/dev/null|libdeflate-gunzip -c '$c.9.tar.gz'"
        "zstd19|/dev/null|zstd -q -dc '$c.19.tar.zst'"
        "xz9|/dev/null|xz -dc '$c.9.tar.xz'"
        "unzip9|/dev/null|unzip -tqq '$c.9.zip'")
    fi
    if [ "$mode" = test ]; then
      rows+=("gzip|/dev/null|gzip -dc '$c.6.tar.gz'"
        "libdeflate|/dev/null|libdeflate-gunzip -c '$c.6.tar.gz'"
        "zstd|/dev/null|zstd -q -dc '$c.3.tar.zst'"
        "xz|/dev/null|xz -dc '$c.6.tar.xz'"
        "bzip2|/dev/null|bzip2 -dc '$c.tar.bz2'"
        "brotli|/dev/null|brotli -dc '$c.tar.br'"
        "unzip|/dev/null|unzip -tqq '$c.6.zip'")
    else
      rows+=("gzip|/dev/null|tar -xzf '$c.6.tar.gz'"
        "libdeflate|/dev/null|libdeflate-gunzip -c '$c.6.tar.gz' | tar -xf -"
        "zstd|/dev/null|tar --zstd -xf '$c.3.tar.zst'"
        "xz|/dev/null|tar -xJf '$c.6.tar.xz'"
        "bzip2|/dev/null|tar -xjf '$c.tar.bz2'"
        "brotli|/dev/null|brotli -dc '$c.tar.br' | tar -xf -"
        "unzip|/dev/null|unzip -qq '$c.6.zip'"
        "tar|/dev/null|tar -xf '$work/in/$n.tar'"
        "cp|/dev/null|cp -r '$corpus/$e' .")
    fi
    log "$n, $mode: ${#rows[@]} commands, $runs rounds"
    for ((r = 1; r <= runs; r++)); do
      for row in "${rows[@]}"; do
        id=${row%%|*}
        rest=${row#*|}
        in=${rest%%|*}
        cmd=${rest#*|}
        key=$n.$mode.$id
        case " $skip " in *" $key "*) continue ;; esac
        if [ "$mode" = extract ]; then
          fresh
          measure "$key" "$x" "$in" "$cmd" || continue
          if [ "$r" = 1 ] && [ "${id#vok-}" != "$id" ] && ! diff -r -q "$corpus/$e" "$x/$e" > /dev/null; then
            log "$id on $n: extracted files differ from the corpus"
            failed=1
          fi
        else
          measure "$key" "$work" "$in" "$cmd" || continue
        fi
      done
    done
    rm -rf "$x"
  done
done

raw_of() { get "raw.$1"; }
for f in "$work"/t/*; do
  key=$(basename "$f")
  n=${key%%.*}
  read -r med lo hi < <(stats "$f")
  put "time.$key" "$med" "$lo" "$hi" s
  raw=$(raw_of "$n")
  # The fastest run gives the highest rate.
  read -r a b d < <(awk -v r="$raw" -v m="$med" -v l="$lo" -v h="$hi" \
    'BEGIN { printf "%f %f %f\n", r / 1e6 / m, r / 1e6 / h, r / 1e6 / l }')
  put "mbs.$key" "$a" "$b" "$d" MB/s
  read -r med lo hi < <(stats "$work/m/$key")
  put "rss.$key" "$med" "$lo" "$hi" KiB
done

# ---------------------------------------------------------------------------
# 3. Tables.
label_of() {
  case $1 in
    vok-m0) echo "vok stored (-m0)" ;;
    vok-m[124]) echo "vok -${1#vok-}" ;;
    vok-ppm[0-9]*) [ "$1" = vok-ppm6 ] && echo "vok --ppm=6 (default 64 MB model)" || echo "vok --ppm=${1#vok-ppm}" ;;
    gzip9) echo "gzip -dc (-9)" ;;
    libdeflate9) echo "libdeflate-gunzip (-9)" ;;
    zstd19) echo "zstd -dc (-19)" ;;
    xz9) echo "xz -dc (-9)" ;;
    unzip9) echo "unzip -t (-9)" ;;
    vok-m3) echo "vok -m3" ;;
    vok-m3nf) echo "vok -m3 --filter none" ;;
    vok-m3ns) echo "vok -m3 --no-solid" ;;
    vok-m5) echo "vok -m5" ;;
    vok-m3e) echo "vok -m3, encrypted" ;;
    gzip) [ "$2" = test ] && echo "gzip -dc (-6)" || echo "tar -xzf (-6)" ;;
    libdeflate) [ "$2" = test ] && echo "libdeflate-gunzip (-6)" || echo "libdeflate-gunzip \| tar -x" ;;
    zstd) [ "$2" = test ] && echo "zstd -dc (-3)" || echo "tar --zstd -xf (-3)" ;;
    xz) [ "$2" = test ] && echo "xz -dc (-6)" || echo "tar -xJf (-6)" ;;
    bzip2) [ "$2" = test ] && echo "bzip2 -dc (-9)" || echo "tar -xjf (-9)" ;;
    brotli) [ "$2" = test ] && echo "brotli -dc (-q 11 -w 22)" || echo "brotli -dc \| tar -x" ;;
    unzip) [ "$2" = test ] && echo "unzip -t (-6)" || echo "unzip (-6)" ;;
    tar) echo "tar -xf (uncompressed tar)" ;;
    cp) echo "cp -r (the files themselves)" ;;
  esac
}
chart_ids=""
for o in $chart_orders; do chart_ids+=" vok-ppm$o"; done
ids="vok-m0 vok-m1 vok-m2 vok-m3 vok-m3nf vok-m3ns vok-m4 vok-m5 vok-ppm6$chart_ids vok-m3e gzip gzip9 libdeflate libdeflate9 zstd zstd19 xz xz9 bzip2 brotli unzip unzip9 tar cp"
# shellcheck disable=SC2086
header() { table_header "$1" $corpora; }
for mode in test extract; do
  echo
  if [ "$mode" = test ]; then
    echo "Testing (\`-t\`; the peers decode to /dev/null), MB/s of output, median (min-max) of $runs runs:"
  else
    echo "Extraction into a fresh directory, MB/s of output, median (min-max) of $runs runs:"
  fi
  echo
  header command
  for id in $ids; do
    line="| $(label_of "$id" "$mode") |"
    any=0
    for n in $corpora; do
      cellv=$(cell "mbs.$n.$mode.$id")
      [ "$cellv" != "-" ] && any=1
      line+=" $cellv |"
    done
    [ $any = 1 ] && echo "$line"
  done
done

echo
echo "Each vok row packs with the packer's automatic filter choice (on the binaries the x86 filter; \`--filter none\` is the same without it). The peers' levels are in brackets; the encrypted archive is given its password on standard input."
echo
echo "Compressed sizes in bytes (compression ratio); the module's archives without the module in front, the peers' files of the same content as a tar:"
echo
header archive
for id in vok-m0 vok-m1 vok-m2 vok-m3 vok-m3nf vok-m3ns vok-m4 vok-m5 vok-ppm6$chart_ids vok-m3e 6.tar.gz 9.tar.gz 3.tar.zst 19.tar.zst \
  6.tar.xz 9.tar.xz tar.bz2 tar.br 6.zip 9.zip; do
  case $id in
    vok-*) label=$(label_of "$id" test) ;;
    *.tar.gz) label="gzip -${id%%.*}" ;;
    *.tar.zst) label="zstd -${id%%.*}" ;;
    *.tar.xz) label="xz -${id%%.*}" ;;
    tar.bz2) label="bzip2 -9" ;;
    tar.br) label="brotli -q 11 -w 22" ;;
    *.zip) label="zip -${id%%.*}" ;;
  esac
  line="| $label |"
  any=0
  for n in $corpora; do
    s=$(get "size.$n.$id")
    if [ "$s" = "-" ]; then
      line+=" - |"
    else
      any=1
      line+=" $s ($(awk -v r="$(raw_of "$n")" -v s="$s" 'BEGIN { printf "%.2fx", r / s }')) |"
    fi
  done
  [ $any = 1 ] && echo "$line"
done

echo
echo "Packing time of vokpack in seconds for the archives packed as parallel jobs (\`--threads 1\`, $jobs jobs at a time, so these are rough):"
echo
header archive
for id in vok-m0 vok-m1 vok-m2 vok-m3 vok-m3nf vok-m3ns vok-m4 vok-m5 vok-ppm6$chart_ids vok-m3e; do
  line="| $(label_of "$id" test) |"
  any=0
  for n in $corpora; do
    s=$(get "pack.$n.$id")
    [ "$s" != "-" ] && any=1
    line+=" $s |"
  done
  [ $any = 1 ] && echo "$line"
done

if [ "$timing" = 1 ]; then
  cat "$work/packing.md"
else
  echo
  echo "Packing by level (-mN, the default solid run for the mixed tree): size in bytes, its ratio to each peer's size (below 1: smaller than the peer), and the packer's MB/s of input on one core (one thread; jobs ran $jobs at a time, rough; \`VOK_BENCH_PACK=0\` left the timing of each command alone out):"
  echo
  h="| level | corpus | size | / gzip -9 | / xz -6 | / xz -9 | / zstd -19 | / brotli -q 11 | MB/s |"
  echo "$h"
  echo "|---|---|---|---|---|---|---|---|---|"
  for l in 1 2 3 4 5; do
    for n in $corpora; do
      s=$(get "size.$n.vok-m$l")
      [ "$s" = "-" ] && continue
      line="| -m$l | $n | $s |"
      for peer in 9.tar.gz 6.tar.xz 9.tar.xz 19.tar.zst tar.br; do
        line+=" $(ratio "$s" "$(get "size.$n.$peer")") |"
      done
      line+=" $(awk -v r="$(raw_of "$n")" -v t="$(get "pack.$n.vok-m$l")" 'BEGIN { if (t > 0) printf "%.2f", r / 1e6 / t; else print "-" }') |"
      echo "$line"
    done
  done
fi

echo
echo "Peak resident memory of voksfx in KiB (GNU time %M, the largest of the runs), testing / extracting:"
echo
header archive
for id in vok-m0 vok-m1 vok-m2 vok-m3 vok-m3nf vok-m3ns vok-m4 vok-m5 vok-ppm6$chart_ids vok-m3e; do
  line="| $(label_of "$id" test) |"
  any=0
  for n in $corpora; do
    a=$(get "rss.$n.test.$id" 4)
    b=$(get "rss.$n.extract.$id" 4)
    [ "$a" != "-" ] && any=1
    line+=" $a / $b |"
  done
  [ $any = 1 ] && echo "$line"
done
exit $failed
