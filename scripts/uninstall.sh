#!/usr/bin/env bash
# Removes what `make install` put under DESTDIR/PREFIX, and nothing else.
#   scripts/uninstall.sh BUILD_DIR PREFIX      (DESTDIR from the environment)
#
# The list of files is not taken from a manifest of an earlier install,
# which may be stale or belong to another prefix: the build's own install
# rules are run into a scratch directory for the same PREFIX, and exactly
# the paths that appear there are removed. Files the install did not put
# there stay, and so do the directories that hold them; an emptied
# directory named vok (lib/vok, share/doc/vok) or below one (lib/vok/aarch64)
# is removed.
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR PREFIX" >&2; exit 2; }
build=$1
prefix=$2
case $prefix in
  /*) ;;
  *) echo "$0: PREFIX must be an absolute path, not '$prefix'" >&2; exit 2 ;;
esac
dest=${DESTDIR:-}
dest=${dest%/}

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null

while IFS= read -r -d '' f; do
  target=$dest${f#"$stage"}
  if [ -e "$target" ] || [ -L "$target" ]; then
    rm -f -- "$target"
    echo "removed $target"
  fi
done < <(find "$stage" \( -type f -o -type l \) -print0)

# Deepest first. Only directories below PREFIX: a prefix such as /opt/vok
# is the user's, not the install's.
while IFS= read -r -d '' d; do
  rel=${d#"$stage"}
  case $rel in "${prefix%/}"/*) ;; *) continue ;; esac
  target=$dest$rel
  case ${rel#"${prefix%/}"/} in vok | */vok | vok/* | */vok/*) ;; *) continue ;; esac
  if [ -d "$target" ] && rmdir -- "$target" 2>/dev/null; then
    echo "removed $target/"
  fi
done < <(find "$stage" -mindepth 1 -depth -type d -print0)
