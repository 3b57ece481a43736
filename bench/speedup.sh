#!/usr/bin/env bash
# Builds the release preset, runs the kernel benchmark (the fast kernels and whole runs against
# their literal copies, and the machine's division throughput) with the speed-up tables it
# prints, then the optimizer benchmark when it is built, and times the program on
# bench/e2e/config.txt when it is built.
#
# NETSWEEP_BUILD_DIR: another build directory configured from the release preset
# (default build/release). Benchmarks run pinned to one core when taskset is available.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${NETSWEEP_BUILD_DIR:-build/release}

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j 8 >/dev/null

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c 0); fi

"${pin[@]}" "$build/bench/kernels_bench" --benchmark_repetitions=3 --benchmark_min_time=0.2 \
  --benchmark_report_aggregates_only=false

if [ -x "$build/bench/optimizer_bench" ]; then
  echo
  "${pin[@]}" "$build/bench/optimizer_bench" --benchmark_min_time=0.2
fi

if [ -x "$build/netsweep" ]; then
  echo
  run=$(mktemp -d)
  trap 'rm -rf "$run"' EXIT
  cp bench/e2e/config.txt "$run/config.txt"
  cd "$run"
  start=$(date +%s.%N)
  "${pin[@]}" "$root/$build/netsweep" </dev/null >console.txt 2>/dev/null
  end=$(date +%s.%N)
  cases=$(($(wc -l <test_db.txt) - 1))
  awk -v start="$start" -v end="$end" -v cases="$cases" -F';' '
    NR > 1 { runs += $9 }
    END {
      printf "Program on bench/e2e/config.txt: %d cases in %.2f s", cases, end - start
      printf " (mean %.3f ms per optimization run)\n", runs / cases
    }' test_db.txt
fi
