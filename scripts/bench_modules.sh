#!/usr/bin/env bash
# Module builds side by side on the same archive bytes: the test (-t) and
# extraction speed of each module given, for instance the static module
# against a dynamic one, or the arm64 module under qemu-aarch64.
#   scripts/bench_modules.sh VOKPACK CORPUS_DIR WORK_DIR LABEL=MODULE[@RUNNER]...
# The archives are packed once with the first module (-m3, PPM order 6, and
# -m3 encrypted, for each corpus); every other module's program is its
# module followed by exactly the archive bytes behind the first module.
# RUNNER (say qemu-aarch64) starts the program. Rounds run every module in
# turn ($VOK_BENCH_RUNS, default 5); wall time by the shell's clock. Prints
# a Markdown table: MB/s of output (corpus bytes over the wall time), median
# (min-max), and each module's median beside the first module's.
# Environment: VOK_BENCH_RUNS, VOK_BENCH_CORPORA (default "text binaries
# mixed"), VOK_BENCH_KINDS (default "m3 ppm6 m3e"), VOK_BENCH_SKIP (default
# "mixed.m3e"), VOK_BENCH_EXTRACT=0 to time only the tests (for emulated
# modules).
set -euo pipefail
[ $# -ge 4 ] || { echo "usage: $0 VOKPACK CORPUS_DIR WORK_DIR LABEL=MODULE[@RUNNER]..." >&2; exit 2; }
vokpack=$(realpath "$1")
corpus=$(cd "$2" && pwd)
work=$3
shift 3
export LC_ALL=C
runs=${VOK_BENCH_RUNS:-5}
corpora=${VOK_BENCH_CORPORA:-"text binaries mixed"}
kinds=${VOK_BENCH_KINDS:-"m3 ppm6 m3e"}
# As in bench_codecs.sh: the encrypted mixed tree costs a key derivation per
# entry, which is timed once by bench_scale.sh.
skip=${VOK_BENCH_SKIP:-"mixed.m3e"}
extract=${VOK_BENCH_EXTRACT:-1}
password="bench password"
mkdir -p "$work"
work=$(cd "$work" && pwd)
printf '%s\n' "$password" > "$work/password"
printf '%s\na\n' "$password" > "$work/answers"

labels=() modules=() runners=()
for item in "$@"; do
  label=${item%%=*}
  rest=${item#*=}
  module=${rest%%@*}
  runner=
  [ "$rest" != "$module" ] && runner=${rest#*@}
  labels+=("$label")
  modules+=("$(realpath "$module")")
  runners+=("$runner")
done
entry_of() { [ "$1" = mixed ] && echo mixed || echo "$1.bin"; }
opts_of() {
  case $1 in
    m3) echo "-m3" ;;
    ppm6) echo "--ppm=6" ;;
    m3e) echo "-m3 --password-file $work/password" ;;
  esac
}

first=${modules[0]}
first_size=$(stat -c %s "$first")
for n in $corpora; do
  e=$(entry_of "$n")
  for k in $kinds; do
    case " $skip " in *" $n.$k "*) continue ;; esac
    base=$work/$n.$k.0.sfx
    # shellcheck disable=SC2046
    (cd "$corpus" && "$vokpack" -q --sfx --module "$first" $(opts_of "$k") "$base" "$e")
    for i in "${!modules[@]}"; do
      [ "$i" = 0 ] && continue
      { cat "${modules[$i]}"; tail -c +"$((first_size + 1))" "$base"; } > "$work/$n.$k.$i.sfx"
      chmod +x "$work/$n.$k.$i.sfx"
    done
  done
done

# run I PROGRAM SWITCH: one timed run in a fresh directory; seconds on stdout.
run() {
  local i=$1 prog=$2 switch=$3 dir=$work/x started
  rm -rf "$dir" && mkdir -p "$dir" && sync
  started=$EPOCHREALTIME
  # shellcheck disable=SC2086
  (cd "$dir" && ${runners[$i]} "$prog" $switch < "$work/answers" > "$work/out.log" 2>&1) || {
    echo "bench_modules: ${labels[$i]} $switch on $prog failed:" >&2
    cat "$work/out.log" >&2
    exit 1
  }
  awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", b - a }'
}

median_of() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'; }

header="| corpus | archive | command |"
rule="|---|---|---|"
for l in "${labels[@]}"; do header+=" $l MB/s |"; rule+="---|"; done
for l in "${labels[@]:1}"; do header+=" $l / ${labels[0]} |"; rule+="---|"; done
echo "$header"
echo "$rule"
switches="-t"
[ "$extract" = 1 ] && switches="-t -x"
for n in $corpora; do
  bytes=$(find "$corpus/$(entry_of "$n")" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }')
  for k in $kinds; do
    case " $skip " in *" $n.$k "*) continue ;; esac
    for s in $switches; do
      for i in "${!modules[@]}"; do : > "$work/times.$i"; done
      for _ in $(seq "$runs"); do
        for i in "${!modules[@]}"; do run "$i" "$work/$n.$k.$i.sfx" "$s" >> "$work/times.$i"; done
      done
      row="| $n | $k | $s |"
      medians=()
      for i in "${!modules[@]}"; do
        read -r m lo hi < <(median_of "$work/times.$i")
        medians+=("$m")
        row+=$(awk -v b="$bytes" -v m="$m" -v lo="$lo" -v hi="$hi" \
          'BEGIN { printf " %.1f (%.1f-%.1f) |", b / m / 1e6, b / hi / 1e6, b / lo / 1e6 }')
      done
      for i in "${!modules[@]}"; do
        [ "$i" = 0 ] && continue
        row+=$(awk -v a="${medians[0]}" -v b="${medians[$i]}" 'BEGIN { printf " %.2f |", a / b }')
      done
      echo "$row"
    done
  done
done
rm -rf "$work/x"
