#!/usr/bin/env bash
# Component figures: the headline cases of the Google Benchmark programs, each
# repeated $VOK_BENCH_REPS times (default 5), into the values file, and their
# table as Markdown on stdout.
#   scripts/bench_components.sh BUILD_DIR WORK_DIR CORPUS_DIR
# Needs $VALUES (see bench_lib.sh). Every program's whole JSON output is kept in
# WORK_DIR/gbench/ for a closer look.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$2
corpus=$(cd "$3" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/bench_lib.sh"
reps=${VOK_BENCH_REPS:-5}
mkdir -p "$work/gbench"

# The cases: KEY PROGRAM BENCHMARK FIELD, FIELD being bytes (MB/s), items
# (millions per second) or ms (time per iteration).
cases="
huff.text   lz_parts_bench  BM_HuffmanDecode/0  items
huff.zipf   lz_parts_bench  BM_HuffmanDecode/1  items
copy.text   lz_parts_bench  BM_MatchCopy/0  bytes
copy.overlap lz_parts_bench BM_MatchCopy/1  bytes
copy.long   lz_parts_bench  BM_MatchCopy/2  bytes
lz.text     lz_decode_bench BM_LzDecodeText/3  bytes
lz.binary   lz_decode_bench BM_LzDecodeBinary/3  bytes
lz.textcrc  lz_decode_bench BM_LzDecodeTextWithCrc/3  bytes
crc.ours    crc32_bench  BM_Crc32Update/1048576  bytes
crc.table   crc32_bench  BM_Crc32Engine<CRC32_ENGINE_TABLE>/1048576  bytes
crc.zlib    crc32_bench  BM_ZlibCrc32/1048576  bytes
aes.ours    crypto_bench BM_AesCbcDecrypt<AES_ENGINE_NATIVE>/16384  bytes
aes.table   crypto_bench BM_AesCbcDecrypt<AES_ENGINE_TABLE>/16384  bytes
aes.openssl crypto_bench BM_OpenSslAesCbcDecrypt/16384  bytes
kdf.ours    crypto_bench BM_DeriveKey<SHA1_ENGINE_NATIVE>/0  ms
kdf.scalar  crypto_bench BM_DeriveKey<SHA1_ENGINE_SCALAR>/0  ms
kdf.openssl crypto_bench BM_OpenSslDeriveLoop/0  ms
ppm.order6  ppm_bench    PpmDecode/6/real_time  bytes
ppm.bzip2   ppm_bench    Bzip2Decode/real_time  bytes
ppm.xz      ppm_bench    XzDecode/real_time  bytes
filter.addloop filter_bench BM_InterpretedAddLoop  bytes
"
for k in 1 2 3 4 5 6 7; do
  cases+="filter.native.$k filter_bench BM_Native/kind:$k bytes
filter.interp.$k filter_bench BM_InterpretedStandard/kind:$k bytes
"
done

# One run of each program with all its cases.
programs=$(echo "$cases" | awk 'NF { print $2 }' | sort -u)
for p in $programs; do
  names=$(echo "$cases" | awk -v p="$p" '$2 == p { print $3 }' | sed 's/[][\.*^$()+?{}|]/\\&/g' | paste -sd'|')
  exe="$build/bench/$p"
  if [ ! -x "$exe" ]; then
    echo "bench_components: $p is not built" >&2
    continue
  fi
  # ppm_bench reads its text from the corpus (8 MB of it).
  (cd "$root" && VOK_PPM_BENCH_TEXT="$corpus/text.bin" VOK_CORPUS_DIR="$corpus" \
    "$exe" --benchmark_filter="^($names)\$" --benchmark_repetitions="$reps" \
    --benchmark_min_time=0.1 --benchmark_out="$work/gbench/$p.json" \
    --benchmark_out_format=json > "$work/gbench/$p.log" 2>&1) ||
    echo "bench_components: $p failed (see $work/gbench/$p.log)" >&2
done

echo "$cases" | while read -r key prog name field; do
  [ -n "$key" ] || continue
  json="$work/gbench/$prog.json"
  [ -s "$json" ] || continue
  jq -r --arg n "$name" --arg f "$field" '.benchmarks[]
    | select(.run_type == "iteration" and .run_name == $n and (.error_occurred | not))
    | if $f == "bytes" then .bytes_per_second / 1e6
      elif $f == "items" then .items_per_second / 1e6
      else .real_time / (if .time_unit == "ns" then 1e6 elif .time_unit == "us" then 1e3
                         elif .time_unit == "s" then 1e-3 else 1 end) end' "$json" > "$work/one"
  unit=$([ "$field" = bytes ] && echo "MB/s" || { [ "$field" = items ] && echo "M/s" || echo ms; })
  # shellcheck disable=SC2046
  put "comp.$key" $(stats "$work/one") "$unit"
done

row() {  # row LABEL OURS-KEY REFERENCE-LABEL REF-KEY [lower-is-better]
  local ours ref r
  ours=$(get "comp.$2")
  ref=$([ -n "$4" ] && get "comp.$4" || echo "-")
  r=$(ratio "$ours" "$ref")
  [ -n "${5:-}" ] && r=$(ratio "$ref" "$ours")
  echo "| $1 | $(cell "comp.$2") $(get "comp.$2" 5) | $3 | $([ -n "$4" ] && cell "comp.$4") | $r |"
}
cat <<EOF
| component | ours, median (min-max) | reference | reference, median (min-max) | ours/ref (speed) |
|---|---|---|---|---|
EOF
row "Huffman decode, text literals (symbols)" huff.text "" ""
row "Huffman decode, Zipf law over 299 symbols" huff.zipf "" ""
row "match copy, text-like mix" copy.text "" ""
row "match copy, overlapping (distance 1-7)" copy.overlap "" ""
row "match copy, long (258 bytes, far)" copy.long "" ""
row "LZ decode in memory, text-like -m3" lz.text "" ""
row "LZ decode in memory, binary-like -m3" lz.binary "" ""
row "LZ decode in memory with CRC-32, text-like -m3" lz.textcrc "" ""
row "CRC-32, 1 MiB blocks" crc.ours "zlib crc32" crc.zlib
row "CRC-32 table engine (fallback)" crc.table "zlib crc32" crc.zlib
row "AES-128-CBC decryption, 16 KiB" aes.ours "OpenSSL EVP" aes.openssl
row "AES-128-CBC decryption, table engine (fallback)" aes.table "OpenSSL EVP" aes.openssl
row "key derivation, 8-character password" kdf.ours "OpenSSL SHA-1 loop" kdf.openssl lower
row "key derivation, scalar SHA-1 (fallback)" kdf.scalar "OpenSSL SHA-1 loop" kdf.openssl lower
row "PPM order 6 decode (8 MB of text, in memory)" ppm.order6 "bzip2 -dc (process)" ppm.bzip2
row "PPM order 6 decode (8 MB of text, in memory)" ppm.order6 "xz -dc (process)" ppm.xz
for k in 1 2 3 4 5 6 7; do
  label=$(echo "x86 call|x86 call and jump|IA-64|RGB|audio|delta|escape" | cut -d'|' -f$k)
  row "standard filter: $label, 64 KiB block" "filter.native.$k" "its byte-code interpreted" "filter.interp.$k"
done
row "interpreter, byte-wise add loop" filter.addloop "" ""
