#!/usr/bin/env bash
# Packing speed: the packer at every level beside the peers on the same tar,
# each command timed alone, one at a time.
#   scripts/bench_packing.sh BUILD_DIR CORPUS_DIR WORK_DIR
# Needs $VALUES (see bench_lib.sh); prints the tables as Markdown on stdout,
# progress on stderr. Leaves the archives of the levels in WORK_DIR/vok
# (NAME.mL.sfx, NAME.ppm6.sfx, from the one-thread runs) and the peers' files
# of the one-thread runs in the cache (bench_codecs.sh), so bench_codecs.sh
# packs neither again.
#
# Every level -m1 to -m5 and --ppm=6 runs three ways: --threads 1 pinned to
# one core (taskset -c $VOK_BENCH_PACK_CPU; by default "auto", the core that
# was idle the longest in the 0.5 s before the run, since on a shared machine
# a fixed core may be another job's), --threads 8 on eight cores (taskset -c
# $VOK_BENCH_PACK_CORES, default 0-7, or "auto" for the eight most idle; only the levels of
# $VOK_BENCH_PACK_8, default "m3 m5", which the goals need) and --threads
# $(nproc) without pinning. The runs on several threads must give the same
# bytes as the one-thread run; a difference is reported and fails the run.
# The peers: gzip -9, xz -6 and xz -9 (-T1 pinned, -T0 unpinned), zstd -19
# (-T1 pinned, -T0 unpinned), brotli -q 11 -w 22 (one thread, pinned), and
# tar | gzip -9 from the files, pinned and unpinned.
#
# Rounds: the first round runs every command of a corpus once, in turn; a
# command whose first run took less than $VOK_BENCH_PACK_SHORT seconds
# (default 10) runs again in the later rounds, up to $VOK_BENCH_PACK_RUNS runs
# in all (default 3); the longer ones run once. A run is the wall time of
# `sh -c COMMAND`; MB/s are of input, the corpus's file bytes (10^6 bytes per
# MB) over the wall time, for every command alike.
#
# Environment: VOK_BENCH_CORPORA, VOK_BENCH_CACHE (as bench_codecs.sh),
# VOK_BENCH_PACK_RUNS, VOK_BENCH_PACK_SHORT, VOK_BENCH_PACK_CPU,
# VOK_BENCH_PACK_CORES, VOK_BENCH_PACK_8, VOK_BENCH_PACK_PEERS=0 (time the
# packer only), VOK_BENCH_INPUT_READY=1 (the tars and the cache are checked
# already, by bench_codecs.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
work=$(mkdir -p "$3" && cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench_lib.sh"
export LC_ALL=C
corpora=${VOK_BENCH_CORPORA:-"text binaries mixed"}
runs=${VOK_BENCH_PACK_RUNS:-3}
short=${VOK_BENCH_PACK_SHORT:-10}
cpu=${VOK_BENCH_PACK_CPU:-auto}
cores=${VOK_BENCH_PACK_CORES:-0-7}
eight=${VOK_BENCH_PACK_8:-"m3 m5"}
peers=${VOK_BENCH_PACK_PEERS:-1}
cache=${VOK_BENCH_CACHE:-$work/cache}
all=$(nproc)
if [ "$cores" = auto ]; then ncores=8; else ncores=$(taskset -c "$cores" nproc); fi
vokpack=$build/vokpack
voksfx=$build/voksfx
module_size=$(stat -c %s "$voksfx")
scratch=$work/pk
mkdir -p "$cache" "$work/in" "$work/vok" "$scratch"
# VOK_BENCH_PACK_REPORT=1: no timing, the tables again from the times the
# last run left in WORK/pk/t.
report=${VOK_BENCH_PACK_REPORT:-0}
[ "$report" = 1 ] || rm -rf "${scratch:?}"/*
log() { echo "bench: $*" >&2; }

if [ "${VOK_BENCH_INPUT_READY:-0}" != 1 ]; then
  # shellcheck disable=SC2086
  prepare_inputs "$corpus" "$work" "$cache" $corpora
fi

# The commands of one corpus: "ID|MODE|CPUS|OUTPUT|COMMAND", MODE 1 (one
# thread on one core), 8 (eight cores) or all; CPUS empty for no pinning.
# OUTPUT is where COMMAND writes: the archive or cache file a one-thread run
# leaves behind, else a scratch file that is compared or thrown away.
rows_of() {
  local n=$1 e v c tar opts l m cpu=$cpu cores=$cores
  [ "$cpu" = auto ] && cpu=auto1
  [ "$cores" = auto ] && cores=auto8
  e=$(entry_of "$n")
  v=$work/vok/$n
  c=$cache/$n
  tar=$work/in/$n.tar
  opts="-q --sfx --module '$voksfx'"
  for l in m1 m2 m3 m4 m5 ppm6; do
    m=-$l
    [ "$l" = ppm6 ] && m=--ppm=6
    echo "vok-$l|1|$cpu|$v.$l.sfx|cd '$corpus' && '$vokpack' $opts $m --threads 1 '$v.$l.sfx' '$e'"
    case " $eight " in
      *" $l "*) echo "vok-$l|8|$cores|$scratch/$n.$l.8.sfx|cd '$corpus' && '$vokpack' $opts $m --threads $ncores '$scratch/$n.$l.8.sfx' '$e'" ;;
    esac
    echo "vok-$l|all||$scratch/$n.$l.all.sfx|cd '$corpus' && '$vokpack' $opts $m --threads $all '$scratch/$n.$l.all.sfx' '$e'"
  done
  [ "$peers" = 1 ] || return 0
  echo "gzip9|1|$cpu|$c.9.tar.gz|gzip -9 -c '$tar' > '$c.9.tar.gz.tmp' && mv '$c.9.tar.gz.tmp' '$c.9.tar.gz'"
  local tarcmd="tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C '$corpus' -cf - '$e'"
  echo "targzip9|1|$cpu|$scratch/$n.tgz|$tarcmd | gzip -9 > '$scratch/$n.tgz'"
  echo "targzip9|all||$scratch/$n.tgz|$tarcmd | gzip -9 > '$scratch/$n.tgz'"
  for l in 6 9; do
    echo "xz$l|1|$cpu|$c.$l.tar.xz|xz -T1 -$l -c '$tar' > '$c.$l.tar.xz.tmp' && mv '$c.$l.tar.xz.tmp' '$c.$l.tar.xz'"
    echo "xz$l|all||$scratch/$n.xz|xz -T0 -$l -c '$tar' > '$scratch/$n.xz'"
  done
  echo "zstd19|1|$cpu|$c.19.tar.zst|zstd -q -19 -T1 -c '$tar' > '$c.19.tar.zst.tmp' && mv '$c.19.tar.zst.tmp' '$c.19.tar.zst'"
  echo "zstd19|all||$scratch/$n.zst|zstd -q -19 -T0 -c '$tar' > '$scratch/$n.zst'"
  echo "brotli|1|$cpu|$c.tar.br|brotli -q 11 -w 22 -c '$tar' > '$c.tar.br.tmp' && mv '$c.tar.br.tmp' '$c.tar.br'"
}

# idlest N: the N cores of this process's set that were idle the longest
# over 0.5 s, as a list for taskset.
idlest() {
  local a b
  a=$(grep '^cpu[0-9]' /proc/stat)
  sleep 0.5
  b=$(grep '^cpu[0-9]' /proc/stat)
  paste <(echo "$a") <(echo "$b") | awk -v n="$1" -v allowed="$(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status)" '
    BEGIN {
      k = split(allowed, r, ",")
      for (i = 1; i <= k; i++) {
        if (split(r[i], e, "-") == 1) e[2] = e[1]
        for (c = e[1]; c <= e[2]; c++) ok[c] = 1
      }
    }
    { c = substr($1, 4) + 0; h = NF / 2; if (c in ok) print ($(h + 5) + $(h + 6)) - ($5 + $6), c }' |
    sort -k1,1nr -k2,2n | head -n "$1" | awk '{ print $2 }' | sort -n | paste -sd, -
}

# timed KEY CPUS COMMAND: one run; appends the seconds to $scratch/t/KEY.
# CPUS "auto1" and "auto8" pick the most idle cores just before the run.
mkdir -p "$scratch/t"
failed=0
timed() {
  local key=$1 cpus=$2 cmd=$3 t0 t1 ok=1
  case $cpus in
    auto1) cpus=$(idlest 1) ;;
    auto8) cpus=$(idlest "$ncores") ;;
  esac
  t0=$EPOCHREALTIME
  if [ -n "$cpus" ]; then
    taskset -c "$cpus" sh -c "$cmd" < /dev/null > /dev/null 2> "$scratch/stderr" || ok=0
  else
    sh -c "$cmd" < /dev/null > /dev/null 2> "$scratch/stderr" || ok=0
  fi
  t1=$EPOCHREALTIME
  if [ $ok = 0 ]; then
    log "failed: $cmd"
    cat "$scratch/stderr" >&2
    failed=1
    return 1
  fi
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >> "$scratch/t/$key"
}

differs=""
if [ "$report" = 1 ]; then
  read -r load_before < "$scratch/load.before"
  read -r load_after < "$scratch/load.after"
  differs=$(cat "$scratch/differs")
else
  load_before=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "$load_before" > "$scratch/load.before"

  for n in $corpora; do
    mapfile -t rows < <(rows_of "$n")
    log "packing speed, $n: ${#rows[@]} commands, one at a time"
    again=()
    for ((r = 1; r <= runs; r++)); do
      for i in "${!rows[@]}"; do
        [ "$r" = 1 ] || [ "${again[$i]:-0}" = 1 ] || continue
        IFS='|' read -r id mode cpus out cmd <<< "${rows[$i]}"
        key=$n.$id.$mode
        timed "$key" "$cpus" "$cmd" || continue
        if [ "$r" = 1 ]; then
          again[i]=$(awk -v t="$(tail -n 1 "$scratch/t/$key")" -v s="$short" 'BEGIN { print t < s ? 1 : 0 }')
        fi
        # The archives of several threads against the one-thread archive, made
        # earlier in the round.
        if [ "${id#vok-}" != "$id" ] && [ "$mode" != 1 ]; then
          if [ "$r" = 1 ] && ! cmp -s "$out" "$work/vok/$n.${id#vok-}.sfx"; then
            log "$id on $n: the archive of --threads ${mode/all/$all} differs from --threads 1"
            differs+=" $n:$id:$mode"
            failed=1
          fi
          rm -f "$out"
        fi
      done
    done
    rm -f "$scratch/$n".*
  done
  load_after=$(cut -d' ' -f1-3 /proc/loadavg)
  echo "$load_after" > "$scratch/load.after"
  echo "$differs" > "$scratch/differs"
fi

for f in "$scratch"/t/*; do
  [ -e "$f" ] || continue
  key=$(basename "$f")
  n=${key%%.*}
  raw=$(get "raw.$n")
  read -r med lo hi < <(stats "$f")
  put "packtime.$key" "$med" "$lo" "$hi" s
  read -r a b d < <(awk -v r="$raw" -v m="$med" -v l="$lo" -v h="$hi" \
    'BEGIN { printf "%f %f %f\n", r / 1e6 / m, r / 1e6 / h, r / 1e6 / l }')
  put "packmbs.$key" "$a" "$b" "$d" MB/s
  k=$(wc -l < "$f")
  put "packruns.$key" "$k" "$k" "$k" runs
done
for n in $corpora; do
  for l in m1 m2 m3 m4 m5 ppm6; do
    f=$work/vok/$n.$l.sfx
    [ -f "$f" ] || continue
    s=$(($(stat -c %s "$f") - module_size))
    put "size.$n.vok-$l" "$s" "$s" "$s" bytes
  done
  for id in 9.tar.gz 6.tar.xz 9.tar.xz 19.tar.zst tar.br; do
    f=$cache/$n.$id
    [ -f "$f" ] || continue
    s=$(stat -c %s "$f")
    put "size.$n.$id" "$s" "$s" "$s" bytes
  done
done

# ---------------------------------------------------------------------------
# Tables.
# speed KEY: the median MB/s of a key, three figures.
speed() { fmt "$(get "packmbs.$1")"; }
# spread KEY: "median (min-max, N runs)", or "median (1 run)".
spread() {
  local m k
  m=$(get "packmbs.$1")
  [ "$m" = "-" ] && { echo "-"; return; }
  k=$(get "packruns.$1")
  if [ "$k" = 1 ]; then
    echo "$(fmt "$m") (1 run)"
  else
    echo "$(fmt "$m") ($(fmt "$(get "packmbs.$1" 3)")-$(fmt "$(get "packmbs.$1" 4)"), $k runs)"
  fi
}
label_of() {
  case $1 in
    vok-ppm6) echo "--ppm=6" ;;
    vok-*) echo "-${1#vok-}" ;;
  esac
}

cpu_label="\`taskset -c $cpu\`"
[ "$cpu" = auto ] && cpu_label="\`taskset -c C\`, C the core idle the longest just before the run"
cores_label="\`taskset -c $cores\`"
[ "$cores" = auto ] && cores_label="\`taskset -c L\`, L the $ncores most idle cores"
eight_labels=""
for l in $eight; do eight_labels+=" $(label_of "vok-$l")"; done
echo
echo "Packing by level (-mN; the mixed tree as the default solid run): size in bytes, its ratio to each peer's size on the same bytes as a tar (below 1: smaller than the peer), and packing speed in MB/s of input, each command timed alone: \`--threads 1\` pinned to one core ($cpu_label), \`--threads $ncores\` on $ncores cores ($cores_label, for$eight_labels), \`--threads $all\` unpinned (all cores). The speed ratios: one core against \`xz -9 -T1\` on one core, all cores against \`gzip -9\` (one thread). Load average $load_before before the timing, $load_after after."
echo
echo "| level | corpus | size | / gzip -9 | / xz -6 | / xz -9 | / zstd -19 | / brotli -q 11 | MB/s 1 core | MB/s $ncores cores | MB/s all $all cores | 1 core / xz -9 | all cores / gzip -9 |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for l in m1 m2 m3 m4 m5 ppm6; do
  for n in $corpora; do
    s=$(get "size.$n.vok-$l")
    [ "$s" = "-" ] && continue
    line="| $(label_of "vok-$l") | $n | $s |"
    for peer in 9.tar.gz 6.tar.xz 9.tar.xz 19.tar.zst tar.br; do
      line+=" $(ratio "$s" "$(get "size.$n.$peer")") |"
    done
    one=$(get "packmbs.$n.vok-$l.1")
    line+=" $(fmt "$one") | $(speed "$n.vok-$l.8") | $(speed "$n.vok-$l.all") |"
    line+=" $(ratio "$one" "$(get "packmbs.$n.xz9.1")") | $(ratio "$(get "packmbs.$n.vok-$l.all")" "$(get "packmbs.$n.gzip9.1")") |"
    echo "$line"
  done
done
if [ -n "$differs" ]; then
  echo
  echo "Archives of several threads that differ from the one-thread archive (corpus:level:threads):$differs."
fi

echo
echo "Packing speed, MB/s of input (the corpus's file bytes), median (min-max) of the runs; the peers compress the corpus's tar (\`tar | gzip -9\` makes the tar from the files as it goes):"
echo
# shellcheck disable=SC2086
table_header command $corpora
row() {
  local line="| $1 |" key=$2 n
  for n in $corpora; do line+=" $(spread "$n.$key") |"; done
  echo "$line"
}
for l in m1 m2 m3 m4 m5 ppm6; do
  row "vokpack $(label_of "vok-$l") --threads 1, one core" "vok-$l.1"
  case " $eight " in *" $l "*) row "vokpack $(label_of "vok-$l") --threads $ncores, $ncores cores" "vok-$l.8" ;; esac
  row "vokpack $(label_of "vok-$l") --threads $all, unpinned" "vok-$l.all"
done
if [ "$peers" = 1 ]; then
  row "gzip -9, one core" gzip9.1
  row "tar \| gzip -9, one core" targzip9.1
  row "tar \| gzip -9, unpinned" targzip9.all
  row "xz -6 -T1, one core" xz6.1
  row "xz -6 -T0, unpinned" xz6.all
  row "xz -9 -T1, one core" xz9.1
  row "xz -9 -T0, unpinned" xz9.all
  row "zstd -19 -T1, one core" zstd19.1
  row "zstd -19 -T0, unpinned" zstd19.all
  row "brotli -q 11 -w 22, one core" brotli.1
fi
exit $failed
