#!/usr/bin/env bash
# Wall time of one fixed-seed sweep of 100-node networks with Threads 1, 2, 4, 8 and the core
# count, and the speed-up over one thread. Aim: Threads n at least 0.8 n times as fast as one,
# up to the core count. Other work on the machine lowers the figures: the load average is shown,
# and "busy" tells idle workers from slowed ones: the ten runs of every case (its Time column
# times ten) summed, over threads times wall time.
# usage: bench/threads_speedup.sh [BIN_DIR [CONFIG]]   (default: build/release, and the sweep
# below). A sweep of few cases per thread measures its last, longest cases more than the threads.
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin_dir="${1:-$repo/build/release}"
netsweep="$(cd -- "$bin_dir" 2>/dev/null && pwd)/netsweep"
if [ ! -x "$netsweep" ]; then
  echo "threads_speedup.sh: $netsweep not found; build the release preset or give BIN_DIR" >&2
  exit 1
fi
# The end-to-end benchmark's sweep when there is one, so both measure the same work.
if [ -n "${2:-}" ]; then
  config="$2"
  if [ ! -f "$config" ]; then
    echo "threads_speedup.sh: $config not found" >&2
    exit 1
  fi
else
  config="$repo/bench/e2e/config.txt"
  [ -f "$config" ] || config="$repo/bench/threads/config.txt"
fi

cores="$(nproc)"
counts=(1)
for count in 2 4 8 "$cores"; do
  if ((count <= cores && count > counts[${#counts[@]} - 1])); then counts+=("$count"); fi
done

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
without_time() { sed -E 's/;[^;]*$//' "$1"; }

echo "sweep: $config"
echo "cores: $cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%8s %10s %9s %11s %6s\n' threads wall_s speed_up per_thread busy
single_seconds=""
for count in "${counts[@]}"; do
  mkdir "$work/$count"
  { cat -- "$config"; printf '\nThreads %d\n' "$count"; } >"$work/$count/config.txt"
  start="$(date +%s.%N)"
  (cd "$work/$count" && "$netsweep" </dev/null >console.txt 2>errors.txt)
  end="$(date +%s.%N)"
  seconds="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
  if [ -z "$single_seconds" ]; then
    single_seconds="$seconds"
  elif ! cmp -s <(without_time "$work/1/test_db.txt") <(without_time "$work/$count/test_db.txt"); then
    echo "threads_speedup.sh: Threads $count gave other rows than Threads 1" >&2
    exit 1
  fi
  awk -F';' -v n="$count" -v t="$seconds" -v t1="$single_seconds" \
    'NR > 1 { busy += $9 * 10 / 1000 }
     END { printf "%8d %10.2f %9.2f %11.2f %6.2f\n", n, t, t1 / t, t1 / t / n, busy / n / t }' \
    "$work/$count/test_db.txt"
done
echo "rows per run: $(($(wc -l <"$work/1/test_db.txt") - 1)); load average after:" \
  "$(cut -d' ' -f1-3 /proc/loadavg)"
