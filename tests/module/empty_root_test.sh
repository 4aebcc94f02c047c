#!/usr/bin/env bash
# A self-extracting program runs in an empty root: a directory holding the
# program alone, entered with chroot as root or with a user namespace
# (unshare --map-root-user --root) otherwise, with an empty environment. It
# tests and extracts a small tree; stdout, stderr and the exit code are
# byte for byte those of the same program run in an ordinary directory, and
# the extracted tree is the packed one. Exit 77 (skipped) only where neither
# way into an empty root is open.
#   empty_root_test.sh VOKPACK MODULE [RUNNER]   RUNNER: e.g. qemu-aarch64
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 VOKPACK MODULE [RUNNER]" >&2; exit 2; }
vokpack=$(realpath "$1")
module=$(realpath "$2")
runner=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/in/tree/sub" "$work/in/tree/empty"
printf 'first file\n' >"$work/in/tree/a.txt"
seq 1 20000 >"$work/in/tree/sub/numbers.txt"
head -c 70000 /dev/urandom >"$work/in/tree/sub/noise.bin"
(cd "$work/in" && "$vokpack" -q --sfx --module "$module" "$work/setup" tree) || fail "vokpack"

# An emulated module runs through the emulator, which must then be in the
# root too: a static emulator is copied in beside the program.
enter_args=(./setup)
if [ -n "$runner" ]; then
  emulator=$(command -v "$runner" || true)
  [ -n "$emulator" ] || { echo "SKIP: $runner is not installed"; exit 77; }
  if readelf -lW "$emulator" | grep -q '^ *INTERP '; then
    echo "SKIP: $emulator is not static, it cannot run in an empty root"
    exit 77
  fi
  enter_args=(./emulator ./setup)
fi

# new_root DIR: DIR holding the program (and the emulator) and nothing else.
new_root() {
  mkdir -p "$1"
  cp "$work/setup" "$1/setup"
  [ -z "$runner" ] || cp "$emulator" "$1/emulator"
}

# enter ROOT SWITCH...: the program run in ROOT as its root and working
# directory, with an empty environment. The way in is probed with a program
# that is not there: 127 means the root was entered and only the program was
# missing (chroot(1) and unshare(1) end with 125 or 1 when they cannot enter).
chroot_bin=$(command -v chroot || true)
unshare_bin=$(command -v unshare || true)
mkdir -p "$work/probe"
probe_rc() { "$@" /absent >/dev/null 2>&1 && echo 0 || echo $?; }
if [ "$(id -u)" = 0 ] && [ -n "$chroot_bin" ] && [ "$(probe_rc "$chroot_bin" "$work/probe")" = 127 ]; then
  enter() { local root=$1; shift; env -i "$chroot_bin" "$root" "${enter_args[@]}" "$@"; }
  how="chroot"
elif [ -n "$unshare_bin" ] &&
  [ "$(probe_rc "$unshare_bin" --map-root-user --root="$work/probe" --wd=/)" = 127 ]; then
  enter() {
    local root=$1; shift
    env -i "$unshare_bin" --map-root-user --root="$root" --wd=/ "${enter_args[@]}" "$@"
  }
  how="unshare --map-root-user --root"
else
  echo "SKIP: neither chroot (not root) nor a user namespace (unshare --map-root-user) is available"
  exit 77
fi

# The reference: the same program in an ordinary directory.
reference() { local dir=$1; shift; (cd "$dir" && env -i "${enter_args[@]}" "$@"); }

for command in -t -x; do
  new_root "$work/empty$command"
  mkdir -p "$work/plain$command"
  new_root "$work/plain$command"
  rc=0
  enter "$work/empty$command" "$command" </dev/null >"$work/empty.out" 2>"$work/empty.err" || rc=$?
  [ "$rc" = 0 ] || fail "$command in the empty root ($how) ended with $rc: $(cat "$work/empty.out" "$work/empty.err")"
  ref_rc=0
  reference "$work/plain$command" "$command" </dev/null >"$work/plain.out" 2>"$work/plain.err" || ref_rc=$?
  [ "$ref_rc" = 0 ] || fail "$command in an ordinary directory ended with $ref_rc"
  grep -q "All OK" "$work/empty.out" || fail "$command did not end in All OK: $(cat "$work/empty.out")"
  cmp "$work/empty.out" "$work/plain.out" || fail "$command: stdout differs from the ordinary run"
  cmp "$work/empty.err" "$work/plain.err" || fail "$command: stderr differs from the ordinary run"
done
diff -r "$work/in/tree" "$work/empty-x/tree" || fail "the tree extracted in the empty root differs"
[ ! -e "$work/empty-t/tree" ] || fail "-t wrote files"
echo "empty root ($how): -t and extraction ok"
