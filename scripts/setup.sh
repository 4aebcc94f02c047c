#!/usr/bin/env bash
# Installs the Debian packages a build needs, when they are missing.
#   scripts/setup.sh test    compiler, CMake, GoogleTest, musl (the static
#                            module), and the tools the install and package
#                            tests use (make test, make demo)
#   scripts/setup.sh bench   also Google Benchmark, zlib, OpenSSL and the reference tools
#   scripts/setup.sh fuzz    also clang with its fuzzer runtime
set -euo pipefail
want=(cmake g++ make libgtest-dev binutils dpkg-dev groff-base gzip musl-tools musl-dev)
case "${1:-test}" in
  test) ;;
  bench) want+=(libbenchmark-dev zlib1g-dev libssl-dev gzip xz-utils zstd bzip2 libdeflate-tools brotli zip unzip
    tar coreutils diffutils jq openssl time gnuplot-nox) ;;
  fuzz) want+=(clang libclang-rt-14-dev) ;;
  *) echo "usage: $0 [test|bench|fuzz]" >&2; exit 2 ;;
esac
# The arm64 module of an x86-64 build machine: the cross compiler, musl for
# arm64 and qemu-user, which runs its tests.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
  want+=(g++-aarch64-linux-gnu musl-dev:arm64 qemu-user)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
case " ${missing[*]} " in
  *:arm64\ *)
    dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
    ;;
esac
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
