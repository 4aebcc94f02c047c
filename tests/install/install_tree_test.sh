#!/usr/bin/env bash
# An installed tree: the build's install rules run into a scratch DESTDIR
# put exactly the expected files in place with the build's bytes; the
# installed packer makes a self-extracting program with the module it finds
# by itself, also after the tree is moved elsewhere; the program tests and
# extracts it; and the uninstall takes away every installed file and the
# emptied vok directories while a file it did not install stays.
#   install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=/usr/local
root=$work/root
p=$root$prefix
DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly these files, nothing outside the prefix.
expected="usr/local/bin/vokpack
usr/local/lib/vok/voksfx
usr/local/share/bash-completion/completions/vokpack
usr/local/share/doc/vok/README.md
usr/local/share/man/man1/vokpack.1.gz
usr/local/share/man/man1/voksfx.1.gz"
if [ -f "$src/CHANGELOG.md" ]; then expected+=$'\n'"usr/local/share/doc/vok/CHANGELOG.md"; fi
# The module of the other architecture, when the build cross-built it.
cross=""
for a in aarch64 x86_64; do
  if [ -f "$build/$a/voksfx" ]; then cross=$a; fi
done
if [ -n "$cross" ]; then expected+=$'\n'"usr/local/lib/vok/$cross/voksfx"; fi
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "installed files:"$'\n'"$actual"

cmp "$p/bin/vokpack" "$build/vokpack" || fail "installed vokpack differs from the build's"
cmp "$p/lib/vok/voksfx" "$build/voksfx" || fail "installed module differs from the build's"
if [ -n "$cross" ]; then
  cmp "$p/lib/vok/$cross/voksfx" "$build/$cross/voksfx" || fail "installed $cross module differs"
  [ "$(stat -c %a "$p/lib/vok/$cross/voksfx")" = 755 ] || fail "the $cross module's mode"
fi
for page in voksfx.1 vokpack.1; do
  gzip -dc "$p/share/man/man1/$page.gz" | cmp - "$src/man/$page" || fail "$page differs"
done
cmp "$p/share/bash-completion/completions/vokpack" "$src/completion/vokpack.bash" || fail "completion differs"
cmp "$p/share/doc/vok/README.md" "$src/README.md" || fail "README differs"
for f in bin/vokpack lib/vok/voksfx; do
  [ "$(stat -c %a "$p/$f")" = 755 ] || fail "$f has mode $(stat -c %a "$p/$f")"
done
for f in share/man/man1/vokpack.1.gz share/doc/vok/README.md; do
  [ "$(stat -c %a "$p/$f")" = 644 ] || fail "$f has mode $(stat -c %a "$p/$f")"
done

# The pages carry the project's version and format without a warning.
version=$(cat "$build/vok_version.txt")
for page in voksfx.1 vokpack.1; do
  head -n 3 "$src/man/$page" | grep -q "^\.TH .* \"vok $version\" " || fail "$page is not marked vok $version"
  warnings=$(groff -man -ww -z "$src/man/$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
[ "$("$p/bin/vokpack" --version | head -n 1)" = "vokpack $version" ] || fail "--version"

mkdir -p "$work/in/tree/sub" "$work/in/tree/empty"
printf 'first file\n' >"$work/in/tree/a.txt"
head -c 200000 /dev/urandom >"$work/in/tree/sub/noise.bin"
seq 1 20000 >"$work/in/tree/sub/numbers.txt"

# Packs the tree with the packer under $1, then tests and extracts the
# program in fresh directories; the program must begin with the module $2.
pack_and_check() {
  local bin=$1 module=$2 out=$work/out
  rm -rf "$out" && mkdir -p "$out/x"
  (cd "$work/in" && "$bin/vokpack" -q --sfx "$out/setup" tree) || fail "vokpack in $bin failed"
  [ -x "$out/setup" ] || fail "the program is not executable"
  cmp -n "$(stat -c %s "$module")" "$out/setup" "$module" || fail "the program does not begin with $module"
  (cd "$out" && ./setup -t >"$out/test.log") || fail "setup -t: $(cat "$out/test.log")"
  grep -q "All OK" "$out/test.log" || fail "setup -t did not end in All OK"
  (cd "$out/x" && ../setup </dev/null >/dev/null) || fail "extraction failed"
  diff -r "$work/in/tree" "$out/x/tree" || fail "extracted tree differs"
}
pack_and_check "$p/bin" "$p/lib/vok/voksfx"
# --arch takes the installed module of that architecture.
if [ -n "$cross" ]; then
  (cd "$work/in" && "$p/bin/vokpack" -q --sfx --arch "$cross" "$work/cross.sfx" tree) ||
    fail "vokpack --arch $cross failed"
  cmp -n "$(stat -c %s "$p/lib/vok/$cross/voksfx")" "$work/cross.sfx" "$p/lib/vok/$cross/voksfx" ||
    fail "the --arch $cross program does not begin with the installed $cross module"
fi

# A moved tree uses its own module (relative lookup, not the build's prefix).
mv "$p" "$work/moved"
pack_and_check "$work/moved/bin" "$work/moved/lib/vok/voksfx"
mv "$work/moved" "$p"

# Uninstall: a file it did not install stays, with the directory holding it.
printf 'mine\n' >"$p/share/doc/vok/NOTES"
DESTDIR=$root "$src/scripts/uninstall.sh" "$build" "$prefix" >/dev/null
left=$(cd "$root" && find . ! -type d | sed 's|^\./||')
[ "$left" = "usr/local/share/doc/vok/NOTES" ] || fail "after uninstall: $left"
[ ! -e "$p/lib/vok" ] || fail "lib/vok was not removed"
rm "$p/share/doc/vok/NOTES"
DESTDIR=$root "$src/scripts/uninstall.sh" "$build" "$prefix" >/dev/null
left=$(cd "$root" && find . ! -type d -o -name vok)
[ -z "$left" ] || fail "a second uninstall left: $left"
echo "install tree: ok"
