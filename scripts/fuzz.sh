#!/usr/bin/env bash
# Runs every libFuzzer target for SECONDS seconds on its working corpus
# (BUILD/fuzz-corpus/NAME, seeded from fuzz/corpus/NAME).
#   scripts/fuzz.sh [BUILD [SECONDS]]        (make fuzz SECONDS=N)
# Environment:
#   FUZZ_FORK=N      N worker processes per target (libFuzzer fork mode); the
#                    run then goes on past a finding and keeps every crash,
#                    timeout and out-of-memory input. Without it one process
#                    stops at the first finding.
#   FUZZ_PARALLEL=1  all targets at once instead of one after the other.
#   FUZZ_TARGETS="a b"  only these targets (names without _fuzz).
#   FUZZ_NICE=N      run at this niceness (default 0).
# Findings go to fuzz/regressions/NAME/, which every test build replays; each
# target's log is BUILD/fuzz-corpus/NAME.log.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
fork=${FUZZ_FORK:-0}
root=$(cd "$(dirname "$0")/.." && pwd)
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

# Per-target options. A PPM input past 16 KiB only adds bytes the capped
# output never reaches; the whole-archive targets print the module's console
# text, which goes to /dev/null (libFuzzer's and the sanitizers' reports stay).
options_for() {
  case $1 in
    ppm_decoder_fuzz) echo "-max_len=16384" ;;
    archive_*) echo "-close_fd_mask=3" ;;
    *) echo "" ;;
  esac
}

run_one() {
  local t=$1 name work
  name=$(basename "$t")
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work" "$root/fuzz/regressions/$name"
  local mode=()
  if [ "$fork" -gt 0 ]; then
    mode=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  echo "== $name for ${seconds}s, $((fork > 0 ? fork : 1)) worker(s)"
  local rc=0 timer=()
  # CPU time of the target and all its workers, when GNU time is there.
  if [ -x /usr/bin/time ]; then
    timer=(/usr/bin/time -f "cpu: %U s user + %S s system, wall %e s" -o "$work.time")
  fi
  # shellcheck disable=SC2046
  ${timer[@]+"${timer[@]}"} nice -n "${FUZZ_NICE:-0}" "$t" ${mode[@]+"${mode[@]}"} -max_total_time="$seconds" -timeout=30 \
    -report_slow_units=30 -rss_limit_mb=2560 -print_final_stats=1 $(options_for "$name") \
    -artifact_prefix="$root/fuzz/regressions/$name/" \
    "$work" "$root/fuzz/corpus/$name" >"$work.log" 2>&1 || rc=$?
  grep -E '^stat::' "$work.log" || true
  grep -E '^#[0-9]+' "$work.log" | tail -n 1 || true
  if [ -f "$work.time" ]; then cat "$work.time"; fi
  return $rc
}

targets=()
for t in "$build"/fuzz/*_fuzz; do
  [ -x "$t" ] || continue
  name=$(basename "$t" _fuzz)
  if [ -n "${FUZZ_TARGETS:-}" ] && ! [[ " $FUZZ_TARGETS " == *" $name "* ]]; then continue; fi
  targets+=("$t")
done

status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do
    run_one "$t" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
else
  for t in "${targets[@]}"; do run_one "$t" || status=1; done
fi
exit $status
