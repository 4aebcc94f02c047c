#!/usr/bin/env bash
# The Debian package: built from the build's install rules for /usr, named
# vok_VERSION_ARCH.deb, its control fields and root-owned contents right;
# unpacked into a scratch root, its vokpack makes a self-extracting program
# with the module it finds there by itself, and the program tests and
# extracts it; the module answers -? from there too.
#   install_deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(cat "$build/vok_version.txt")
arch=$(dpkg --print-architecture)
deb=$("$src/scripts/make_deb.sh" "$build" "$work/out")
[ "$deb" = "$work/out/vok_${version}_${arch}.deb" ] || fail "package path $deb"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vok ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
# Every shared library the programs load must come from a package in Depends.
owner_of() {
  local path owner
  for path in "$1" "$(readlink -f "$1")" "/usr$1" "${1#/usr}"; do
    owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
    if [ -n "$owner" ]; then echo "$owner"; return 0; fi
  done
  return 1
}
needed=$(objdump -p "$build/vokpack" "$build/voksfx" | awk '$1 == "NEEDED" {print $2}' | sort -u)
[ -n "$needed" ] || fail "objdump found no shared libraries"
for lib in $needed; do
  path=$(ldd "$build/vokpack" "$build/voksfx" | awk -v lib="$lib" '$1 == lib && $2 == "=>" {print $3; exit}')
  [ -n "$path" ] || fail "ldd does not resolve $lib"
  owner=$(owner_of "$path") || fail "no package owns $path"
  found=no
  IFS=',' read -ra alternatives <<<"$depends"
  for d in "${alternatives[@]}"; do
    read -r name _ <<<"$d"
    [ "$name" = "$owner" ] && found=yes
  done
  [ $found = yes ] || fail "Depends '$depends' lacks $owner for $lib"
done

listing=$(dpkg-deb -c "$deb")
owners=$(awk '{print $2}' <<<"$listing" | sort -u)
[ "$owners" = root/root ] || fail "owners in the package: $owners"
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | LC_ALL=C sort)
expected="./usr/bin/vokpack
./usr/lib/vok/voksfx
./usr/share/bash-completion/completions/vokpack
./usr/share/doc/vok/README.md
./usr/share/man/man1/vokpack.1.gz
./usr/share/man/man1/voksfx.1.gz"
if [ -f "$src/CHANGELOG.md" ]; then expected+=$'\n'"./usr/share/doc/vok/CHANGELOG.md"; fi
cross=""
for a in aarch64 x86_64; do
  if [ -f "$build/$a/voksfx" ]; then cross=$a; fi
done
if [ -n "$cross" ]; then expected+=$'\n'"./usr/lib/vok/$cross/voksfx"; fi
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "package files:"$'\n'"$files"

root=$work/root
dpkg-deb -x "$deb" "$root"
# The packaged module is the static one: nothing in Depends is there for it.
bash "$src/tests/module/module_elf_test.sh" "$root/usr/lib/vok/voksfx" "$(uname -m)" >/dev/null ||
  fail "the packaged module is not static"
cmp "$root/usr/lib/vok/voksfx" "$build/voksfx" || fail "the packaged module is not the build's"
if [ -n "$cross" ]; then
  bash "$src/tests/module/module_elf_test.sh" "$root/usr/lib/vok/$cross/voksfx" "$cross" >/dev/null ||
    fail "the packaged $cross module is not a static $cross program"
  cmp "$root/usr/lib/vok/$cross/voksfx" "$build/$cross/voksfx" || fail "the packaged $cross module"
fi
usage=$("$root/usr/lib/vok/voksfx" -? </dev/null) && fail "voksfx -? ended with 0" || rc=$?
[ "$rc" = 7 ] || fail "voksfx -? ended with $rc"
grep -q -- "-t      Test archive files" <<<"$usage" || fail "voksfx -? printed: $usage"

mkdir -p "$work/in/tree/sub" "$work/out/x"
printf 'packaged\n' >"$work/in/tree/a.txt"
seq 1 30000 >"$work/in/tree/sub/numbers.txt"
(cd "$work/in" && "$root/usr/bin/vokpack" -q -m5 --sfx "$work/out/setup" tree) || fail "vokpack failed"
cmp -n "$(stat -c %s "$root/usr/lib/vok/voksfx")" "$work/out/setup" "$root/usr/lib/vok/voksfx" ||
  fail "the program does not begin with the packaged module"
(cd "$work/out" && ./setup -t | grep -q "All OK") || fail "setup -t"
(cd "$work/out/x" && ../setup </dev/null >/dev/null) || fail "extraction failed"
diff -r "$work/in/tree" "$work/out/x/tree" || fail "extracted tree differs"
echo "package: ok"
