#!/usr/bin/env bash
# Builds the benchmark corpus in DIR (default build/corpus): about 100 MB each of
#   text.bin      C headers of /usr/include, concatenated in sorted order
#   binaries.bin  programs and shared libraries of /usr/bin and /usr/lib, concatenated
#   mixed/        a tree of files from /usr/share, in sorted order
# Every machine of this kind has these folders. File lists are sorted and the byte
# counts fixed, so a corpus is the same from run to run on one machine.
set -euo pipefail
dir=${1:-build/corpus}
size=${CORPUS_BYTES:-104857600}
mkdir -p "$dir"
export LC_ALL=C

# concat OUT FIND-ARGS...: the first $size bytes of the sorted files. OUT.done
# marks a finished file (the headers may come to less than $size). xargs stops
# at the first cat that head has cut off, so a small corpus is quick to make.
concat() {
  local out=$1; shift
  [ -f "$out.done" ] && [ "$(cat "$out.done")" = "$size" ] && return 0
  rm -f "$out.done"
  find "$@" -type f -size +0 2>/dev/null | sort | xargs -d '\n' cat 2>/dev/null \
    | head -c "$size" > "$out" || true
  echo "$size" > "$out.done"
}
concat "$dir/text.bin" /usr/include -name '*.h'
concat "$dir/binaries.bin" /usr/bin /usr/lib/x86_64-linux-gnu -maxdepth 1 \( -perm -u+x -o -name '*.so*' \)

if [ ! -f "$dir/mixed.done" ]; then
  rm -rf "$dir/mixed"
  mkdir -p "$dir/mixed"
  total=0
  while read -r f; do
    s=$(stat -c %s "$f")
    [ $((total + s)) -gt "$size" ] && continue
    rel=${f#/usr/share/}
    mkdir -p "$dir/mixed/$(dirname "$rel")"
    cp "$f" "$dir/mixed/$rel" 2>/dev/null || continue
    total=$((total + s))
    [ "$total" -ge $((size - 65536)) ] && break
  done < <(find /usr/share -type f -size +0 -size -8M 2>/dev/null | sort)
  touch "$dir/mixed.done"
fi
du -sb "$dir"/text.bin "$dir"/binaries.bin "$dir"/mixed
