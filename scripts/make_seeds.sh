#!/usr/bin/env bash
# Makes the seed corpora of the whole-archive and the names fuzz targets.
# Whole archive: one small archive
# per feature the packer writes (stored, each LZ level, solid, each filter,
# PPM, encrypted entries and headers with the password "fuzz", comments in
# both encodings, wide names, directories, volume sets in both naming
# schemes). A volume set becomes one seed, its volumes joined by the target's
# separator line.
# Names: hostile entry names (parent references, drives, shares, absolute
# paths, version suffixes) with a mask and a few bytes of wide-name encoding.
#   scripts/make_seeds.sh VOKPACK [OUTDIR [NAMESDIR]]
#   (defaults fuzz/corpus/archive_walk_fuzz and fuzz/corpus/names_fuzz)
set -euo pipefail
vokpack=$(realpath "${1:?usage: $0 VOKPACK [OUTDIR]}")
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${2:-$root/fuzz/corpus/archive_walk_fuzz}")
names=$(realpath -m "${3:-$root/fuzz/corpus/names_fuzz}")
mkdir -p "$out" "$names"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Inputs: short text with repeats, a little x86-like code, samples, pixels.
mkdir -p in/dir/sub in/empty
printf 'hello hello hello vok vok vok\n%.0s' 1 2 3 4 5 6 7 8 >in/text.txt
printf 'abc' >in/dir/small
for i in $(seq 1 40); do printf '\xe8\x10\x00\x00\x00\x90\x90\xe9\x20\x00\x00\x00'; done >in/dir/code.bin
for i in $(seq 0 255); do printf "\\x$(printf %02x $((i / 4)))"; done >in/dir/sub/ramp.raw
printf 'caf\xc3\xa9 na\xc3\xafve\n' >"in/dir/caf$(printf '\xc3\xa9').txt"
printf 'fuzz\n' >pw
printf 'A comment\r\nwith two lines\r\n' >comment.txt
printf 'W\x00i\x00d\x00e\x00 \x00\xe9\x00\n\x00' >comment16.txt

pack() {  # NAME OPTION... (packs in/, or only $inputs when set)
  local name=$1
  shift
  # A feature this packer does not write yet is left out, not fatal.
  if ! "$vokpack" -q "$@" "$name.vok" ${inputs:-in} >/dev/null 2>err; then
    echo "skipped $name: $(head -1 err)" >&2
    return 0
  fi
  cp "$name.vok" "$out/$name"
}
pack stored -m0
pack lz1 -m1
pack lz3 -m3
pack lz5 -m5
pack solid --solid -m3
pack filter_x86 --filter x86
pack filter_x86jump --filter x86jump
pack filter_delta --filter delta:2
pack filter_rgb --filter rgb:12
pack filter_audio --filter audio:2
pack ppm --ppm --ppm-memory 1
pack ppm_solid --ppm=4 --ppm-memory 1 --solid
pack method_auto --method auto --ppm-memory 1 --solid
# Few entries: each salt costs a key derivation, and the key cache keeps four.
inputs="in/text.txt in/dir/small" pack encrypted --password-file pw
inputs="in/text.txt in/dir/small" pack encrypted_solid --password-file pw --solid
inputs="in/text.txt" pack encrypted_headers --password-file pw --encrypt-headers
pack comment --comment comment.txt
pack comment_utf16 --comment comment16.txt --comment-utf16

volumes() {  # NAME OPTION... (one seed of all volumes)
  local name=$1
  shift
  mkdir "$name.d"
  if ! "$vokpack" -q "$@" "$name.d/$name.vok" in >/dev/null 2>err; then
    echo "skipped $name: $(head -1 err)" >&2
    return 0
  fi
  local first=1
  : >"$out/$name"
  # name.vok comes first in the old scheme (then name.v00, ...); name.part1.vok
  # in the new one.
  for v in $(ls "$name.d" | grep '\.vok$' | sort -V) $(ls "$name.d" | grep -v '\.vok$' | sort -V); do
    [ $first -eq 1 ] || printf '\n--volume--\n' >>"$out/$name"
    cat "$name.d/$v" >>"$out/$name"
    first=0
  done
}
volumes volumes_new --volume-size 700 -m0
volumes volumes_old --volume-size 400 --old-volume-names --solid
ls "$out" | wc -l | xargs echo "seeds in $out:"

# Names seeds: mode byte, name, 0, mask, 0, encoded wide part.
i=0
for n in '..\evil' 'a\..\..\b' 'C:\x\y.txt' 'C:..\z' '\\srv\share\f' '/abs/path' \
  'a/../b' '...\dots' 'dir\name.vok;12' 'x.part1.vok' 'na?me*<>|:.txt' '.' '..' 'a\..'; do
  printf "\\x$(printf %02x $((i * 37 % 256)))%s\\x00*.txt\\x00\\x80\\x41\\x00\\x42" "$n" >"$names/name_$i"
  i=$((i + 1))
done
ls "$names" | wc -l | xargs echo "seeds in $names:"
