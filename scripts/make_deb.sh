#!/usr/bin/env bash
# Builds the Debian package of vok from a build directory's install rules.
#   scripts/make_deb.sh BUILD_DIR OUT_DIR
# Installs BUILD_DIR with prefix /usr into a scratch tree (as DESTDIR), adds
# DEBIAN/control and writes OUT_DIR/vok_VERSION_ARCH.deb, owned by root in
# the archive whoever builds it. Prints the package's path.
#
# Depends is computed from the programs' shared libraries by dpkg-shlibdeps
# (package dpkg-dev), which takes the lowest versions their symbols need.
# Only vokpack loads any: the modules are static (no program interpreter, no
# shared library), so the package asks no C library version for them.
set -euo pipefail
# Directories made by the install keep these modes in the package.
umask 022
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

version=$(cat "$build/vok_version.txt")
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

DESTDIR=$root cmake --install "$build" --prefix /usr >/dev/null
programs=("$root/usr/bin/vokpack" "$root/usr/lib/vok/voksfx")
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "$0: $p was not installed" >&2; exit 1; }
done

# dpkg-shlibdeps reads the package's name from a debian/control of a source
# tree; a minimal one in the scratch directory serves.
mkdir -p "$work/src/debian"
printf 'Source: vok\n\nPackage: vok\nArchitecture: any\n' >"$work/src/debian/control"
args=()
for p in "${programs[@]}"; do
  if objdump -p "$p" | grep '^ *NEEDED ' >/dev/null; then args+=("-e$p"); fi
done
[ ${#args[@]} -gt 0 ] || { echo "$0: no program loads a shared library" >&2; exit 1; }
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${args[@]}" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "$0: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --apparent-size "$root" | cut -f1)
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: vok
Version: $version
Architecture: $arch
Maintainer: The vok authors <vok@localhost>
Installed-Size: $size
Depends: $depends
Section: utils
Priority: optional
Description: self-extracting VOK archives: packer and module
 vokpack packs files and directories into VOK archives and self-extracting
 programs: LZ or PPM compression with filters for executables, tables,
 pictures and sound, solid streams, AES-128 encryption of data and headers,
 comments and volume sets.
 .
 voksfx is the module in front of each self-extracting program: started, the
 program extracts, tests (-t) or lists (-v) the archive it carries, keeping
 every file below the current directory.
CONTROL

deb=$out/vok_${version}_${arch}.deb
dpkg-deb --build --root-owner-group -Zxz "$root" "$deb" >/dev/null
echo "$deb"
