#!/usr/bin/env bash
# Demo: packs a sample tree (the repository's documents and sources) into a
# self-extracting program with vokpack, then lists it (-v), tests it (-t),
# extracts it into a fresh directory and compares the result with the
# original tree. The build itself is done by make before this script runs.
set -u
build=$(cd "${1:-build/release}" && pwd) || exit 1
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vok-demo.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

step() { printf '\n==> %s\n' "$*"; }
fail() {
  printf '\ndemo: %s\n' "$*" >&2
  exit 1
}

step "Sample tree: README.md, ARCHITECTURE.md, src/ and pack/ of the repository"
mkdir "$work/sample" || fail "cannot create $work/sample"
for part in README.md ARCHITECTURE.md src pack; do
  cp -R "$root/$part" "$work/sample/" || fail "cannot copy $part"
done
printf '%s files, %s bytes\n' "$(find "$work/sample" -type f | wc -l)" \
  "$(find "$work/sample" -type f -exec cat {} + | wc -c)"

step "vokpack --sfx demo.run sample"
(cd "$work" && "$build/vokpack" --sfx demo.run sample) || fail "vokpack failed"
ls -l "$work/demo.run" | awk '{ print $1, $5, $NF }'

step "./demo.run -v   (list)"
(cd "$work" && ./demo.run -v)
rc=$?
printf '(exit code %d)\n' "$rc"
[ "$rc" -eq 0 ] || fail "listing failed"

step "./demo.run -t   (test every entry)"
(cd "$work" && ./demo.run -t)
rc=$?
printf '(exit code %d)\n' "$rc"
[ "$rc" -eq 0 ] || fail "test failed"

step "./demo.run      (extract into the fresh directory out/)"
mkdir "$work/out" || fail "cannot create $work/out"
(cd "$work/out" && ../demo.run)
rc=$?
printf '(exit code %d)\n' "$rc"
[ "$rc" -eq 0 ] || fail "extraction failed"

step "diff -r sample out/sample"
diff -r "$work/sample" "$work/out/sample" || fail "the extracted tree differs from the original"
echo "The extracted tree is identical to the original."
