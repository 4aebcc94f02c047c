#!/usr/bin/env bash
# The chart of one run: decoding speed against compression ratio, every vok
# level and PPM order beside every peer, one panel per corpus.
#   scripts/bench_chart.sh VALUES OUT_PREFIX
# Reads the values file of scripts/bench_codecs.sh (test rows: MB/s of output,
# the median of the rounds; sizes) and writes OUT_PREFIX.svg, and
# OUT_PREFIX.png when gnuplot has a PNG terminal or rsvg-convert is
# installed. Drawn with gnuplot (Debian package gnuplot-nox). Speed is on a
# logarithmic axis: the rows span from PPM's tens of MB/s to stored copies at
# gigabytes.
set -euo pipefail
values=$1
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
VALUES=$values
. "$root/scripts/bench_lib.sh"
export LC_ALL=C
corpora=${VOK_BENCH_CORPORA:-"text binaries mixed"}
if ! command -v gnuplot > /dev/null; then
  echo "bench_chart: gnuplot is not installed (scripts/setup.sh bench)" >&2
  exit 1
fi
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

# size_of ID: the size key of a test row's file.
size_of() {
  case $1 in
    vok-*) echo "$1" ;;
    gzip | libdeflate) echo 6.tar.gz ;;
    gzip9 | libdeflate9) echo 9.tar.gz ;;
    zstd) echo 3.tar.zst ;;
    zstd19) echo 19.tar.zst ;;
    xz) echo 6.tar.xz ;;
    xz9) echo 9.tar.xz ;;
    bzip2) echo tar.bz2 ;;
    brotli) echo tar.br ;;
    unzip) echo 6.zip ;;
    unzip9) echo 9.zip ;;
  esac
}
# label ID: the point's label.
label() {
  case $1 in
    vok-m*) echo "-${1#vok-}" ;;
    vok-ppm*) echo "o${1#vok-ppm}" ;;
    gzip) echo "gzip -6" ;;
    gzip9) echo "gzip -9" ;;
    libdeflate) echo "libdeflate -6" ;;
    libdeflate9) echo "libdeflate -9" ;;
    zstd) echo "zstd -3" ;;
    zstd19) echo "zstd -19" ;;
    xz) echo "xz -6" ;;
    xz9) echo "xz -9" ;;
    bzip2) echo "bzip2 -9" ;;
    brotli) echo "brotli -q11" ;;
    unzip) echo "zip -6" ;;
    unzip9) echo "zip -9" ;;
  esac
}

# One file per corpus and series: "ratio MB/s label", LZ levels and PPM
# orders in their order so that the lines join neighbours.
panels=0
for n in $corpora; do
  raw=$(get "raw.$n")
  [ "$raw" = "-" ] && continue
  panels=$((panels + 1))
  : > "$data/$n.lz"
  : > "$data/$n.ppm"
  : > "$data/$n.peer"
  : > "$data/$n.solid"
  point() {  # ID FILE
    local mbs size
    mbs=$(get "mbs.$n.test.$1")
    size=$(get "size.$n.$(size_of "$1")")
    [ "$mbs" = "-" ] || [ "$size" = "-" ] && return 0
    awk -v r="$raw" -v s="$size" -v m="$mbs" -v l="$(label "$1")" \
      'BEGIN { printf "%.4f %.2f \"%s\"\n", r / s, m, l }' >> "$2"
  }
  for id in vok-m0 vok-m1 vok-m2 vok-m3 vok-m4 vok-m5; do point "$id" "$data/$n.lz"; done
  for id in $(awk -F'\t' -v n="$n" 'index($1, "mbs." n ".test.vok-ppm") == 1 {
      sub("mbs." n ".test.vok-ppm", "", $1); print $1 }' "$values" | sort -n -u); do
    point "vok-ppm$id" "$data/$n.ppm"
  done
  point vok-m3ns "$data/$n.solid"
  for id in gzip gzip9 libdeflate libdeflate9 zstd zstd19 xz xz9 bzip2 brotli unzip unzip9; do
    point "$id" "$data/$n.peer"
  done
done
if [ "$panels" = 0 ]; then
  echo "bench_chart: no test figures in $values" >&2
  exit 1
fi

# plot TERMINAL: the gnuplot script for one output.
plot() {
  echo "set terminal $1"
  cat << 'EOF'
set logscale y
set grid xtics ytics lc rgb "#dddddd"
set key top right box opaque font ",9"
set xlabel "compression ratio (input size / compressed size)"
set ylabel "decoding speed, MB/s of output"
set format y "%g"
set offsets graph 0.06, graph 0.12, graph 0.1, graph 0.1
EOF
  echo "set multiplot layout 1,$panels"
  for n in $corpora; do
    [ -f "$data/$n.lz" ] || continue
    local parts=()
    [ -s "$data/$n.lz" ] && parts+=("'$data/$n.lz' using 1:2 with linespoints lw 2 pt 7 ps 0.8 lc rgb '#1f5fbf' title 'vok LZ -m0..-m5', '' using 1:2:3 with labels offset 0.6,0.7 font ',8' tc rgb '#1f5fbf' notitle")
    [ -s "$data/$n.ppm" ] && parts+=("'$data/$n.ppm' using 1:2 with linespoints lw 2 pt 5 ps 0.8 lc rgb '#2a9d2a' title 'vok PPM (o = order)', '' using 1:2:3 with labels offset 0.6,0.7 font ',8' tc rgb '#2a9d2a' notitle")
    [ -s "$data/$n.solid" ] && parts+=("'$data/$n.solid' using 1:2 with points pt 9 ps 1.2 lc rgb '#1f5fbf' title 'vok -m3 --no-solid'")
    [ -s "$data/$n.peer" ] && parts+=("'$data/$n.peer' using 1:2 with points pt 13 ps 0.9 lc rgb '#c0392b' title 'peers', '' using 1:2:3 with labels offset 0,-0.8 font ',8' tc rgb '#c0392b' notitle")
    echo "set title '$n'"
    local IFS=,
    echo "plot ${parts[*]}"
  done
  echo "unset multiplot"
}

width=$((520 * panels))
plot "svg size $width,480 dynamic background rgb 'white' font 'Sans,11'" > "$data/svg.gp"
gnuplot "$data/svg.gp" > "$out.svg"
if gnuplot -e "set terminal pngcairo" 2> /dev/null; then
  plot "pngcairo size $width,480 background rgb 'white' font 'Sans,10'" > "$data/png.gp"
  gnuplot "$data/png.gp" > "$out.png"
elif command -v rsvg-convert > /dev/null; then
  rsvg-convert -o "$out.png" "$out.svg"
fi
