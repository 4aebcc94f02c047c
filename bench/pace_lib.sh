# shellcheck shell=bash disable=SC2154
# Shared by the pace scripts (bench/lz_pace.sh, bench/ppm_pace.sh): module
# programs for every archive, timed commands, medians. The caller sets
# `work` (with sfx/ and times/ beneath it) before sourcing.

# make_programs "NAME..." MODULE...: WORK/sfx/NAME.M.sfx is module M (1, 2,
# ... in the order given) followed by WORK/NAME.vok; sets `modules` to 1..M.
make_programs() {
  local names=$1 mod a m=0
  shift
  modules=()
  for mod in "$@"; do
    m=$((m + 1))
    modules+=("$m")
    for a in $names; do
      cat "$mod" "$work/$a.vok" > "$work/sfx/$a.$m.sfx"
      chmod +x "$work/sfx/$a.$m.sfx"
    done
  done
}

# timed KEY COMMAND...: appends COMMAND's wall time in microseconds to
# WORK/times/KEY; a command that fails ends the script.
timed() {
  local key=$1 t0 t1
  shift
  t0=$(date +%s%N)
  if ! "$@" > /dev/null; then
    echo "$key: the command failed: $*" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000)) >> "$work/times/$key"
}

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
