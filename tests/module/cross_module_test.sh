#!/usr/bin/env bash
# The module of the other architecture, run under its emulator (qemu-user),
# against the native module on the same archive bytes.
#   cross_module_test.sh VOKPACK NATIVE_MODULE ARCH EMULATOR
#
# - -? prints the usage and ends with 7, as the native module does.
# - vokpack --arch ARCH puts that module in front (found beside vokpack as
#   ARCH/voksfx), and the archive behind it is byte for byte the one behind
#   the native module.
# - For a tree holding LZ, PPM, x86- and delta-filtered, encrypted (data and
#   headers), solid and split entries: -t, -v and the extraction give stdout,
#   stderr and exit code byte-equal to the native module's, the extracted
#   tree is the packed one, and files, directories and modes come out as
#   the native module makes them and as they are in the packed tree (the
#   umask is fixed at 022, which the tree's modes pass unchanged).
# Both modules are started by the same absolute path: under qemu-user the
# program's own name comes from the emulated /proc/self/exe, which is the
# absolute path whatever argument 0 was. And both programs are made the same
# size, the smaller module padded with zeros up to the larger one in front
# of the same archive bytes: the progress percentages count the whole
# program file, module included.
set -euo pipefail
umask 022
[ $# -eq 4 ] || { echo "usage: $0 VOKPACK NATIVE_MODULE ARCH EMULATOR" >&2; exit 2; }
vokpack=$(realpath "$1")
native=$(realpath "$2")
arch=$3
emulator=$4
cross=$(dirname "$vokpack")/$arch/voksfx
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$cross" ] || fail "no $arch module at $cross"

# -?: usage text and exit code 7, as the native module gives them.
rc=0
"$emulator" "$cross" -? </dev/null >"$work/usage.cross" 2>&1 || rc=$?
[ "$rc" = 7 ] || fail "-? ended with $rc"
rc=0
"$native" -? </dev/null >"$work/usage.native" 2>&1 || rc=$?
[ "$rc" = 7 ] || fail "native -? ended with $rc"
cmp "$work/usage.cross" "$work/usage.native" || fail "-? text differs from the native module's"
grep -q -- "-t      Test archive files" "$work/usage.cross" || fail "-? printed: $(cat "$work/usage.cross")"

# The tree: text for LZ and PPM, an x86 program for the x86 filter, a table
# of 32-bit counters for the delta filter, noise that is stored, directories
# with different modes.
in=$work/in
mkdir -p "$in/tree/docs" "$in/tree/bin" "$in/tree/data/empty" "$in/tree/private"
seq 1 12000 | sed 's/^/line /' >"$in/tree/docs/lines.txt"
printf 'first file\n' >"$in/tree/a.txt"
head -c 120000 "$native" >"$in/tree/bin/program"
awk 'BEGIN { for (i = 0; i < 12000; i++) printf "%c%c%c%c", i % 256, int(i / 256) % 256, 7, 0 }' \
  >"$in/tree/data/table.bin"
head -c 30000 /dev/urandom >"$in/tree/data/noise.bin"
printf 'key\n' >"$in/tree/private/key.txt"
chmod 0755 "$in/tree/bin/program"
chmod 0600 "$in/tree/private/key.txt"
chmod 0700 "$in/tree/private"
chmod 0640 "$in/tree/docs/lines.txt"
chmod 0555 "$in/tree/data/empty"
printf 'cross password\n' >"$work/password"
answers=$work/password

# The program's first file in DIR: setup, or setup.part1.sfx of a volume set.
first_of() { if [ -e "$1/setup.part1.sfx" ]; then echo setup.part1.sfx; else echo setup; fi; }

native_size=$(stat -c %s "$native")
cross_size=$(stat -c %s "$cross")
width=$((native_size > cross_size ? native_size : cross_size))

# run PROGRAM_DIR SWITCH OUT: the program set in PROGRAM_DIR (setup or
# setup.part1.sfx with its volumes) copied to $work/run, started there by
# its absolute path from the fresh directory $work/run/x; transcript in
# OUT.out, OUT.err, OUT.rc, the extracted files in OUT.tree.
run() {
  local dir=$1 switch=$2 out=$3 first rc=0 runner=()
  rm -rf "$work/run" && mkdir -p "$work/run/x"
  cp -p "$dir"/* "$work/run/"
  first=$(first_of "$work/run")
  [ "$(basename "$dir")" = cross ] && runner=("$emulator")
  (cd "$work/run/x" && "${runner[@]}" "$work/run/$first" $switch <"$answers" >"$out.out" 2>"$out.err") || rc=$?
  echo "$rc" >"$out.rc"
  rm -rf "$out.tree" && mv "$work/run/x" "$out.tree"
}

# case NAME OPTION...: packs the tree with --arch ARCH and natively, checks
# the archive bytes and compares the two modules' runs.
case_() {
  local name=$1 deterministic=yes
  shift
  # Salts differ from run to run, and volumes split at sizes that count the
  # module, whose size depends on the architecture.
  case " $* " in *" --password-file "* | *" --volume-size "*) deterministic=no ;; esac
  local c=$work/$name/cross n=$work/$name/native
  mkdir -p "$c" "$n"
  (cd "$in" && "$vokpack" -q --sfx --arch "$arch" "$@" "$c/setup" tree) || fail "$name: vokpack --arch $arch"
  local first
  first=$(first_of "$c")
  [ -e "$c/$first" ] || fail "$name: no program written"
  cmp -n "$cross_size" "$c/$first" "$cross" || fail "$name: the program does not begin with the $arch module"
  # Both programs: each module, padded to the larger, in front of the same
  # archive bytes.
  tail -c +"$((cross_size + 1))" "$c/$first" >"$work/$name/archive"
  { cat "$native"; head -c "$((width - native_size))" /dev/zero; cat "$work/$name/archive"; } >"$n/$first"
  { cat "$cross"; head -c "$((width - cross_size))" /dev/zero; cat "$work/$name/archive"; } >"$c/$first"
  chmod 0755 "$n/$first" "$c/$first"
  for v in "$c"/setup.part*.vok; do
    if [ -e "$v" ]; then cp -p "$v" "$n/"; fi
  done
  if [ $deterministic = yes ]; then
    mkdir -p "$work/$name/plain"
    (cd "$in" && "$vokpack" -q --sfx "$@" "$work/$name/plain/setup" tree) || fail "$name: vokpack"
    tail -c +"$((native_size + 1))" "$work/$name/plain/$first" | cmp - "$work/$name/archive" ||
      fail "$name: the archive behind the $arch module differs from the one behind the native module"
  fi
  for switch in -t -v ""; do
    run "$c" "$switch" "$work/$name/c"
    run "$n" "$switch" "$work/$name/n"
    local label="$name ${switch:--x}"
    [ "$(cat "$work/$name/n.rc")" = 0 ] || fail "$label: the native module ended with $(cat "$work/$name/n.rc"): $(cat "$work/$name/n.out" "$work/$name/n.err")"
    [ "$(cat "$work/$name/c.rc")" = 0 ] || fail "$label: the $arch module ended with $(cat "$work/$name/c.rc"): $(cat "$work/$name/c.out" "$work/$name/c.err")"
    cmp "$work/$name/c.out" "$work/$name/n.out" || fail "$label: stdout differs from the native module's"
    cmp "$work/$name/c.err" "$work/$name/n.err" || fail "$label: stderr differs from the native module's"
  done
  grep -q "All OK" "$work/$name/c.out" || fail "$name: extraction did not end in All OK"
  diff -r "$in/tree" "$work/$name/c.tree/tree" || fail "$name: the extracted tree differs from the packed one"
  local modes_c modes_n modes_in
  modes_c=$(cd "$work/$name/c.tree" && find tree -printf '%y %m %p\n' | LC_ALL=C sort)
  modes_n=$(cd "$work/$name/n.tree" && find tree -printf '%y %m %p\n' | LC_ALL=C sort)
  modes_in=$(cd "$in" && find tree -printf '%y %m %p\n' | LC_ALL=C sort)
  [ "$modes_c" = "$modes_n" ] || fail "$name: files or modes differ from the native module's:"$'\n'"$modes_c"
  [ "$modes_c" = "$modes_in" ] ||
    fail "$name: files or modes differ from the packed tree's:"$'\n'"$(diff <(echo "$modes_in") <(echo "$modes_c"))"
}

case_ lz -m3 --filter none
case_ ppm --ppm
case_ x86 -m3 --filter x86
case_ delta -m3 --filter delta:4
case_ solid -m5 --solid
case_ encrypted -m3 --password-file "$work/password" --encrypt-headers
case_ split -m3 --volume-size 250k
[ -e "$work/split/cross/setup.part2.vok" ] || fail "split: no second volume was written"
grep -q "setup.part2.vok" "$work/split/c.out" || fail "split: the second volume was not read"
echo "$arch module under $emulator: -?, -t, -v and extraction agree with the native module"
