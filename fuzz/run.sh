#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each from its seed corpus; fails on the first finding.
# Prints each target's executions and coverage.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
for target in settings lists scan template; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  log="$build/fuzz_$target.log"
  # Every input is read line by line: a small one holds every shape of line (a line longer
  # than the scan's small blocks included), and keeps each execution cheap.
  case $target in lists) max_len=128 ;; template) max_len=256 ;; scan) max_len=512 ;; *) max_len=4096 ;; esac
  if ! (cd "$build" && "./fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" \
        -print_final_stats=1 "$corpus" "$here/corpus/$target") >"$log" 2>&1; then
    tail -40 "$log"
    echo "fuzz_$target: FOUND A PROBLEM (see $log and the crash file in $build)"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 | grep -o 'cov: [0-9]*' || true)
  echo "fuzz_$target: $runs executions, $cov, no finding"
done
