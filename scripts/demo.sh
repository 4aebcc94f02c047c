#!/usr/bin/env bash
# Demo: shows the module's usage text (packing arrives with the archive writer).
set -u
build=${1:-build/release}
"$build/voksfx" -?
echo "(exit code $?)"
