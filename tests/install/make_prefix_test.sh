#!/usr/bin/env bash
# The release build and the install share build/release, and cmake keeps a
# prefix in its cache: every make target that configures build/release
# names the prefix, so `make install PREFIX=/opt/vok` followed by `make`
# gives a vokpack that looks for its module in /usr/local again, and
# `make PREFIX=/opt/vok` one that looks in /opt/vok.
#   make_prefix_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
# A make of its own, not a part of the one that may be running the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL PREFIX
fail() { echo "FAIL: $*" >&2; exit 1; }

# check TARGET PREFIX_ARG WANTED: each cmake configure command of
# build/release that `make -n TARGET` prints sets CMAKE_INSTALL_PREFIX to
# WANTED, and there is at least one.
check() {
  local target=$1 arg=$2 wanted=$3 lines
  lines=$(make -s -n -C "$src" --no-print-directory "$target" ${arg:+"$arg"} |
    grep -E '^cmake -S \. -B build/release( |$)') || fail "make $target $arg: no configure command of build/release"
  while IFS= read -r line; do
    case " $line " in
      *" -DCMAKE_INSTALL_PREFIX=$wanted "*) ;;
      *) fail "make $target $arg configures build/release without the prefix $wanted: $line" ;;
    esac
  done <<<"$lines"
}

for target in release install uninstall; do
  check "$target" "" /usr/local
  check "$target" PREFIX=/opt/vok-prefix-check /opt/vok-prefix-check
done
echo "every configure of build/release names its prefix"
