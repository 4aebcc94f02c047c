#!/usr/bin/env bash
# Archives that grow where the module must not: time and peak memory of
# voksfx for
#   - one entry larger than 4 GiB (zeros, from a sparse file, so the archive
#     stays small), tested and extracted, its size and bytes checked;
#   - 100,000 small files in one solid archive;
#   - a set of about 50 volumes of the mixed tree;
#   - the mixed tree encrypted (one solid run by default: its entries share
#     one salt, so the run costs one key derivation).
#   scripts/bench_scale.sh BUILD_DIR CORPUS_DIR WORK_DIR
# Needs $VALUES (see bench_lib.sh); prints a Markdown table on stdout. With
# $VOK_BENCH_QUICK set the sizes shrink (64 MiB entry, 2,000 files) so the
# script can be tried in a minute. Runs: $VOK_BENCH_SCALE_RUNS (default 3)
# for the volumes, one for the rest (creating and removing 100,000 files
# costs minutes on a busy disk).
set -euo pipefail
build=$(cd "$1" && pwd)
corpus=$(cd "$2" && pwd)
work=$3/scale
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench_lib.sh"
export LC_ALL=C
runs=${VOK_BENCH_SCALE_RUNS:-3}
password=${VOK_BENCH_PASSWORD:-bench password}
vokpack=$build/vokpack
voksfx=$build/voksfx
if [ -n "${VOK_BENCH_QUICK:-}" ]; then
  large=$((64 << 20))
  small_dirs=20
else
  large=$(((4 << 30) + (1 << 20)))
  small_dirs=100
fi
rm -rf "$work"
mkdir -p "$work/in" "$work/x"
failed=0
log() { echo "bench: $*" >&2; }

# timed KEY INPUT DIR PROGRAM ARGS...: one run in DIR; appends seconds and KiB.
timed() {
  local key=$1 input=$2 dir=$3 t0 t1
  shift 3
  cd "$dir"
  t0=$EPOCHREALTIME
  if ! /usr/bin/time -f %M -o "$work/rss" "$@" < "$input" > /dev/null 2> "$work/stderr"; then
    cd "$work"
    log "failed: $*"
    cat "$work/stderr" >&2
    failed=1
    return 1
  fi
  t1=$EPOCHREALTIME
  cd "$work"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f\n", b - a }' >> "$work/$key.t"
  tail -n 1 "$work/rss" >> "$work/$key.m"
}
fresh() {
  rm -rf "$work/x"
  mkdir -p "$work/x"
  sync -f "$work"
}
record() {  # record KEY: the median time and the largest peak memory
  local med lo hi
  [ -s "$work/$1.t" ] || return 0
  read -r med lo hi < <(stats "$work/$1.t")
  put "scale.$1.time" "$med" "$lo" "$hi" s
  read -r med lo hi < <(stats "$work/$1.m")
  put "scale.$1.rss" "$hi" "$lo" "$hi" KiB
}

# One large entry.
log "scale: one entry of $large bytes"
truncate -s "$large" "$work/in/large.bin"
t0=$EPOCHREALTIME
(cd "$work/in" && "$vokpack" -q --sfx --module "$voksfx" -m3 "$work/large.sfx" large.bin)
put scale.large.pack "$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }')" - - s
put scale.large.bytes "$large" - - bytes
put scale.large.archive "$(stat -c %s "$work/large.sfx")" - - bytes
timed large.test /dev/null "$work" "$work/large.sfx" -t || true
fresh
if timed large.extract /dev/null "$work/x" "$work/large.sfx"; then
  if [ "$(stat -c %s "$work/x/large.bin")" != "$large" ] || ! cmp -s -n "$large" "$work/x/large.bin" /dev/zero; then
    log "the large entry came out wrong"
    failed=1
  fi
fi
rm -rf "$work/x" "$work/in/large.bin"
record large.test
record large.extract

# Many small files, solid.
log "scale: $small_dirs x 1000 small files, solid"
mkdir -p "$work/in/small"
for ((d = 0; d < small_dirs; d++)); do
  mkdir "$work/in/small/d$d"
  for ((f = 0; f < 1000; f++)); do
    printf 'file %d of directory %d\nsome text that repeats from file to file, %d\n' "$f" "$d" $((f * d)) \
      > "$work/in/small/d$d/f$f.txt"
  done
done
files=$((small_dirs * 1000))
put scale.small.files "$files" - - files
(cd "$work/in" && "$vokpack" -q --sfx --module "$voksfx" -m3 --solid "$work/small.sfx" small)
for ((r = 0; r < 1; r++)); do
  timed small.test /dev/null "$work" "$work/small.sfx" -t || true
  fresh
  timed small.extract /dev/null "$work/x" "$work/small.sfx" || true
  if [ "$r" = 0 ] && ! diff -r -q "$work/in/small" "$work/x/small" > /dev/null; then
    log "the small files came out wrong"
    failed=1
  fi
done
rm -rf "$work/x" "$work/in/small"
record small.test
record small.extract

# A set of volumes: the mixed tree at -m3, cut into about 50 parts.
packed=$(get size.mixed.vok-m3)
[ "$packed" = "-" ] && packed=$(du -sb "$corpus/mixed" | awk '{ print int($1 / 4) }')
module=$(stat -c %s "$voksfx")
volume=$(((packed + module) / 49 + 1))
# The first volume carries the module as well.
[ "$volume" -lt $((module + 65536)) ] && volume=$((module + 65536))
mkdir -p "$work/vol"
(cd "$corpus" && "$vokpack" -q --sfx --module "$voksfx" -m3 --volume-size "$volume" "$work/vol/set" mixed)
put scale.volumes.count "$(find "$work/vol" -type f | wc -l)" - - volumes
for ((r = 0; r < runs; r++)); do
  timed volumes.test /dev/null "$work/vol" "$work/vol/set.part1.sfx" -t || true
  fresh
  timed volumes.extract /dev/null "$work/x" "$work/vol/set.part1.sfx" || true
  if [ "$r" = 0 ] && ! diff -r -q "$corpus/mixed" "$work/x/mixed" > /dev/null; then
    log "the volume set came out wrong"
    failed=1
  fi
done
rm -rf "$work/x" "$work/vol"
record volumes.test
record volumes.extract

# The mixed tree encrypted: one key derivation per solid run.
log "scale: the mixed tree encrypted"
printf '%s\n' "$password" > "$work/password"
printf '%s\na\n' "$password" > "$work/answers"
# The archive of the codec step, when there is one.
if [ -s "$3/vok/mixed.m3e.sfx" ]; then
  mv "$3/vok/mixed.m3e.sfx" "$work/enc.sfx"
else
  (cd "$corpus" && "$vokpack" -q --sfx --module "$voksfx" -m3 --password-file "$work/password" \
    "$work/enc.sfx" mixed)
fi
put scale.enc.files "$(find "$corpus/mixed" -type f | wc -l)" - - files
timed enc.test "$work/answers" "$work" "$work/enc.sfx" -t || true
rm -f "$work/enc.sfx"
record enc.test

cell_s() { [ "$(get "scale.$1.time")" = "-" ] && echo "-" || echo "$(fmt "$(get "scale.$1.time")") s ($(fmt "$(get "scale.$1.time" 3)")-$(fmt "$(get "scale.$1.time" 4)"))"; }
cat <<EOF

| case | test (-t): time | peak memory | extraction: time | peak memory |
|---|---|---|---|---|
| one entry of $(get scale.large.bytes) bytes (zeros; archive $(get scale.large.archive) bytes, packed in $(fmt "$(get scale.large.pack)") s) | $(cell_s large.test) | $(get scale.large.test.rss) KiB | $(cell_s large.extract) | $(get scale.large.extract.rss) KiB |
| $(get scale.small.files) small files, solid -m3 | $(cell_s small.test) | $(get scale.small.test.rss) KiB | $(cell_s small.extract) | $(get scale.small.extract.rss) KiB |
| mixed tree -m3 in $(get scale.volumes.count) volumes | $(cell_s volumes.test) | $(get scale.volumes.test.rss) KiB | $(cell_s volumes.extract) | $(get scale.volumes.extract.rss) KiB |
| mixed tree -m3 encrypted, $(get scale.enc.files) entries (one solid run: one key derivation) | $(cell_s enc.test) | $(get scale.enc.test.rss) KiB | - | - |
EOF
exit $failed
