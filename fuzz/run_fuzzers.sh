#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under AddressSanitizer, UndefinedBehaviorSanitizer
# and leak detection, and runs each for a bounded time from its seed corpus. Fails when any
# target crashes, leaks, trips a sanitizer or a check of its own, or does not run at all.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR [SECONDS]]    (defaults: build-fuzz, 30)
#   KORDQ_FUZZ_JOBS      targets run at the same time (default: 4)
#   KORDQ_FUZZ_TARGETS   space-separated names to run (default: all), e.g. "rc_loop json_object"
#
# What a run finds stays in BUILD_DIR/fuzz-runs/<name>/: the log, the inputs it added to the
# corpus, and a crash-*/leak-*/timeout-*/oom-* file that reproduces a failure with
#   BUILD_DIR/bin/<name>_fuzzer <file>
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-fuzz}
seconds=${2:-30}
jobs=${KORDQ_FUZZ_JOBS:-4}
case $seconds in '' | *[!0-9]*) echo "SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;; esac

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORDQ_BUILD_FUZZ=ON \
  -DKORDQ_BUILD_TOOLS=OFF -DKORDQ_BUILD_TESTS=OFF -DKORDQ_BUILD_BENCH=OFF -DKORDQ_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target kordq_fuzzers -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# Texts are bounded per target: long enough for nesting past the depth bound and numbers of
# 10,000 digits in the JSON readers, short for the string functions.
max_len() {
  case $1 in
    json_*) echo 32768 ;;
    unicode_string | encode_uri | payload | secret_mask) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

names=${KORDQ_FUZZ_TARGETS:-$(cd fuzz && ls -1 *_fuzzer.cpp | sed 's/_fuzzer\.cpp$//')}
runs="$build/fuzz-runs"
mkdir -p "$runs"

run_one() {
  local name=$1 dir="$runs/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus"
  # New inputs go to the run's own corpus; the seeds are read, never written.
  "$build/bin/${name}_fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
    -max_len="$(max_len "$name")" -print_final_stats=1 -artifact_prefix="$dir/" \
    "$dir/corpus" "fuzz/corpus/$name" >"$dir/log" 2>&1
}

failed=()
pids=()
started=()
wait_one() {
  local pid=${pids[0]} name=${started[0]}
  pids=("${pids[@]:1}")
  started=("${started[@]:1}")
  local log="$runs/$name/log"
  if ! wait "$pid"; then
    failed+=("$name")
  elif ! grep -q '^Done [0-9]* runs' "$log" || grep -Eq 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:|fuzz check failed' "$log"; then
    failed+=("$name")
  fi
  echo "$name: $(grep -Eo '^Done [0-9]+ runs in [0-9]+ second' "$log" || echo 'did not finish')"
}

for name in $names; do
  if [ ! -x "$build/bin/${name}_fuzzer" ]; then
    echo "no fuzz target named $name" >&2
    exit 2
  fi
  while [ "${#pids[@]}" -ge "$jobs" ]; do wait_one; done
  run_one "$name" &
  pids+=("$!")
  started+=("$name")
done
while [ "${#pids[@]}" -gt 0 ]; do wait_one; done

if [ "${#failed[@]}" -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "=== $name failed; the end of $runs/$name/log:" >&2
    tail -n 40 "$runs/$name/log" >&2
    ls "$runs/$name" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' | sed "s|^|  reproducer: $runs/$name/|" >&2 || true
  done
  exit 1
fi
echo "all fuzz targets ran ${seconds}s each without a finding"
