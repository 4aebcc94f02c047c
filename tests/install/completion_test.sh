#!/usr/bin/env bash
# Bash completion for vokpack: the options it offers are exactly those of
# vokpack --help, long and short; the values it offers for --filter,
# --method and --level are accepted by vokpack; both '--name=value' forms
# and a value after a grouped short option complete; words after '--' and
# OUTPUT, PATH and FILE values complete as file names.
#   completion_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# shellcheck source=/dev/null
source "$src/completion/vokpack.bash"
complete -p vokpack | grep -q -- "-F _vokpack" || fail "vokpack has no completion"

# comp WORD...: what completing the last word of "vokpack WORD..." offers,
# sorted, one per line. With '=' in COMP_WORDBREAKS bash hands '--a=b' over
# as three words; `compsplit` gives the completion those words.
comp() {
  COMP_WORDS=(vokpack "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  _vokpack
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
expect() {
  local label=$1 want=$2
  shift 2
  local got
  got=$(comp "$@")
  # $want is split into its words on purpose.
  # shellcheck disable=SC2086
  [ "$got" = "$(printf '%s\n' $want | LC_ALL=C sort)" ] || fail "$label: offered '$got', want '$want'"
}

help=$("$build/vokpack" --help)
longs=$(grep -oE '^ {2,6}(-[A-Za-z], )?--[a-z0-9-]+' <<<"$help" | grep -oE -- '--[a-z0-9-]+$')
shorts=$(grep -oE '^ {2,6}-[A-Za-z],' <<<"$help" | grep -oE -- '-[A-Za-z]')
if [ -z "$longs" ] || [ -z "$shorts" ]; then fail "no options found in --help"; fi
expect "long options" "$longs" --
expect "short options" "$shorts" -
expect "prefix" "--password --password-file" --pass

filters=$(sed -n 's/^ *--filter KIND *//p' <<<"$help" | tr -d ',' | sed 's/:[A-Z]/:/g')
[ -n "$filters" ] || fail "no filter kinds in --help"
expect "filter kinds" "$filters" --filter ""
expect "filter prefix" "x86 x86jump" --filter x
expect "--filter=x, one word" "--filter=x86 --filter=x86jump" --filter=x
expect "--filter=x, three words" "x86 x86jump" --filter = x
expect "--filter=, three words" "$filters" --filter =
expect "methods" "lz ppm auto" --method ""
expect "levels" "0 1 2 3 4 5" -m ""
expect "level after grouped options" "0 1 2 3 4 5" -qm ""
expect "orders after --ppm=" "2 4 6 8 12 16 24 32 64" --ppm =

# What completion offers, vokpack takes.
mkdir -p "$work/in"
seq 1 500 >"$work/in/f"
for v in $(comp --method "") $(comp --filter "" | sed 's/^\(delta\|audio\):$/\1:2/; s/^rgb:$/rgb:6/'); do
  case $v in
    lz | ppm | auto) opt=--method ;;
    *) opt=--filter ;;
  esac
  (cd "$work" && "$build/vokpack" -q "$opt=$v" out.vok in) || fail "vokpack refused $opt=$v"
done
for v in $(comp -m ""); do
  (cd "$work" && "$build/vokpack" -q "-m$v" out.vok in) || fail "vokpack refused -m$v"
done

# File names: OUTPUT, PATH, FILE values, and everything after '--'.
mkdir -p "$work/files/adir"
touch "$work/files/alpha" "$work/files/another" "$work/files/--weird" "$work/files/beta"
cd "$work/files"
expect "PATH" "adir alpha another" out.vok a
expect "OUTPUT" "adir alpha another" a
expect "--module FILE" "adir alpha another" --sfx --module a
expect "--comment FILE" "adir alpha another" --comment = a
expect "--comment=FILE, one word" "--comment=adir --comment=alpha --comment=another" --comment=a
expect "after --" "--weird" -- --w
expect "no order after a separate --ppm" "adir alpha another" --ppm a
echo "completion: ok"
