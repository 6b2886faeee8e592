#!/usr/bin/env bash
# Runs every fuzz target for SECONDS from its seed corpus, the four at once, each on a few
# processes of its own (libFuzzer's fork mode, which shares one corpus among them); fails on the
# first finding. Prints each target's executions and coverage.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(settings lists scan template screen gzip)
# One processor is left for the rest of the machine. The settings are read fastest (over 20 M
# inputs in ten minutes on one process), the screen draws a few KiB in microseconds and a gzip
# stream of a few KiB inflates as fast: one process each; the other three share the rest, the scan, the slowest, taking what does not
# divide evenly.
cores=$(nproc)
rest=$(( cores - 4 ))
(( rest < 3 )) && rest=3
declare -A workers=([settings]=1 [screen]=1 [gzip]=1 [lists]=$(( rest / 3 )) [template]=$(( rest / 3 ))
                    [scan]=$(( rest / 3 + rest % 3 )))

run_target() {
  local target=$1 corpus="$build/corpus/$1" log="$build/fuzz_$1.log" max_len
  mkdir -p "$corpus"
  cp -n "$here/corpus/$target/"* "$corpus/" 2>/dev/null || true
  # Every input is read line by line: a small one holds every shape of line (a line longer
  # than the scan's small blocks included), and keeps each execution cheap.
  case $target in lists) max_len=128 ;; template) max_len=256 ;; scan) max_len=512 ;; *) max_len=4096 ;; esac
  (cd "$build" && "./fuzz_$target" -fork="${workers[$target]}" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -max_len="$max_len" "$corpus" "$here/corpus/$target") >"$log" 2>&1
}

declare -A pids
for target in "${targets[@]}"; do
  run_target "$target" &
  pids[$target]=$!
done
failed=0
for target in "${targets[@]}"; do
  log="$build/fuzz_$target.log"
  if ! wait "${pids[$target]}" || grep -qE '^(==[0-9]+== ?ERROR|SUMMARY: )' "$log"; then
    tail -40 "$log"
    echo "fuzz_$target: FOUND A PROBLEM (see $log and the crash file in $build)"
    failed=1
    continue
  fi
  # In fork mode the last status line counts the executions of every process.
  status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -1)
  runs=$(echo "$status" | grep -o '^#[0-9]*' | tr -d '#')
  cov=$(echo "$status" | grep -o 'cov: [0-9]*')
  n=${workers[$target]}
  echo "fuzz_$target: ${runs:-0} executions on $n process$( ((n > 1)) && echo es), $cov, no finding"
done
exit $failed
