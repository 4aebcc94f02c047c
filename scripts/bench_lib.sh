# shellcheck shell=bash
# Shared helpers of the benchmark scripts (sourced, not run).
#
# Every figure of one `make bench` run goes into one values file, $VALUES: a
# line per figure, "KEY<TAB>MEDIAN<TAB>MIN<TAB>MAX<TAB>UNIT". The scripts
# that measure append to it; the tables and the goals read it back, so each
# ratio in the report comes from the same numbers as the rows beside it.

# stats FILE: "median min max" of the numbers in FILE, one per line ("- - -"
# when there are none).
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print m, v[1], v[NR]
    }'
}

# put KEY MEDIAN MIN MAX UNIT
put() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$5" >> "$VALUES"; }

# get KEY [FIELD]: FIELD 2 = median (default), 3 = min, 4 = max, 5 = unit; "-"
# when the key is missing. The last line of a key counts.
get() {
  awk -F'\t' -v k="$1" -v f="${2:-2}" '$1 == k { v = $f } END { print (v == "" ? "-" : v) }' "$VALUES"
}

# fmt NUMBER: three significant figures ("-" stays "-").
fmt() {
  awk -v x="$1" 'BEGIN {
    if (x == "-" || x == "") { print "-"; exit }
    a = x < 0 ? -x : x
    if (a >= 100) printf "%.0f\n", x; else if (a >= 10) printf "%.1f\n", x;
    else if (a >= 1) printf "%.2f\n", x; else printf "%.3f\n", x
  }'
}

# cell KEY: "median (min-max)" of a key, formatted.
cell() {
  local m lo hi
  m=$(get "$1" 2)
  [ "$m" = "-" ] && { echo "-"; return; }
  lo=$(get "$1" 3)
  hi=$(get "$1" 4)
  echo "$(fmt "$m") ($(fmt "$lo")-$(fmt "$hi"))"
}

# ratio A B: A / B to two decimals, "-" when either is missing or B is 0.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "-" || b == "-" || a == "" || b == "" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b
  }'
}

# corpus_tar CORPUS_DIR ENTRY TAR: the corpus entry as one tar, the peers'
# input, made the same way every run (sorted names, fixed times and owners)
# so that the cached peer files (bench_codecs.sh) stay valid.
corpus_tar() {
  tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -C "$1" -cf "$3" "$2"
}

# entry_of CORPUS: the name packed for a corpus kind.
entry_of() { [ "$1" = mixed ] && echo mixed || echo "$1.bin"; }

# corpus_bytes CORPUS_DIR ENTRY: the sum of the entry's file sizes.
corpus_bytes() { find "$1/$2" -type f -printf '%s\n' | awk '{ t += $1 } END { print t }'; }

# prepare_inputs CORPUS WORK CACHE CORPORA...: records each corpus's file
# bytes, makes its tar in WORK/in/NAME.tar, and empties the peers' cache of
# that corpus when the tar is not the one its files were made from.
prepare_inputs() {
  local corpus=$1 work=$2 cache=$3 n e raw sum
  shift 3
  for n in "$@"; do
    e=$(entry_of "$n")
    raw=$(corpus_bytes "$corpus" "$e")
    put "raw.$n" "$raw" "$raw" "$raw" bytes
    corpus_tar "$corpus" "$e" "$work/in/$n.tar"
    sum=$(sha1sum < "$work/in/$n.tar" | cut -c1-40)
    if [ "$(cat "$cache/$n.sha1" 2> /dev/null)" != "$sum" ]; then
      rm -f "$cache/$n".*
      echo "$sum" > "$cache/$n.sha1"
    fi
  done
}

# table_header TITLE CORPORA...: the head of a markdown table with one column
# a corpus after the first.
table_header() {
  local h="| $1 |" s="|---|" n
  shift
  for n in "$@"; do
    h+=" $n |"
    s+="---|"
  done
  echo "$h"
  echo "$s"
}
