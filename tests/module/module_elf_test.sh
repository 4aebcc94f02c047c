#!/usr/bin/env bash
# A module is a static executable for its machine: ELF64, the machine asked
# for, no program interpreter (PT_INTERP) and no shared library (DT_NEEDED),
# so it starts where no C library is installed. Read from the ELF headers.
#   module_elf_test.sh MODULE ARCH      ARCH: x86_64 or aarch64
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 MODULE ARCH" >&2; exit 2; }
module=$1
fail() { echo "FAIL: $module: $*" >&2; exit 1; }
case $2 in
  x86_64) machine="Advanced Micro Devices X86-64" ;;
  aarch64) machine="AArch64" ;;
  *) echo "$0: unknown architecture $2" >&2; exit 2 ;;
esac
[ -f "$module" ] || fail "missing"
header=$(readelf -hW "$module") || fail "not an ELF file"
grep -Eq '^ *Class: +ELF64$' <<<"$header" || fail "not ELF64: $(grep Class <<<"$header")"
got=$(sed -n 's/^ *Machine: *//p' <<<"$header")
[ "$got" = "$machine" ] || fail "machine '$got', not '$machine'"
segments=$(readelf -lW "$module") || fail "no program headers"
grep -q '^ *LOAD ' <<<"$segments" || fail "no loadable segment"
if grep -q '^ *INTERP ' <<<"$segments"; then fail "has a program interpreter"; fi
dynamic=$(readelf -dW "$module")
if grep -q '(NEEDED)' <<<"$dynamic"; then
  fail "needs shared libraries: $(grep '(NEEDED)' <<<"$dynamic")"
fi
echo "module $2: static, no interpreter, no shared library"
