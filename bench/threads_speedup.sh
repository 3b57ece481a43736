#!/usr/bin/env bash
# Wall time of one fixed-seed sweep of 100-node networks with Threads 1, 2, 4, 8 and the core
# count, and the speed-up over one thread. Aim: Threads n at least 0.8 n times as fast as one,
# up to the core count.
#
# Every figure is the median of REPEATS runs (default 3), the thread counts taken in turn, so
# that neither a passing disturbance nor a lucky run decides it: on a virtual machine one thread
# alone may run at quite another clock from one time to the next. Columns:
#   busy     the ten runs of every case (its Time column times ten) summed, over threads times
#            wall time: below 1 when workers wait (for instances, or at the end of the sweep);
#   ceiling  what the machine itself allows: n copies of the one-thread run started at once, as
#            n times the one-thread time over their mean wall time. Cores that share caches,
#            memory bandwidth and clock (or a host shared with other machines) lower it, and the
#            threads cannot beat it;
#   of_ceil  the speed-up over the ceiling: what the program's own threading keeps of it.
# usage: bench/threads_speedup.sh [BIN_DIR [CONFIG [REPEATS [COUNTS]]]]   (default: build/release,
# the end-to-end benchmark's sweep, and the thread counts 1, 2, 4, 8, one less than the cores
# (a core left for the thread that draws the instances and writes the results) and the cores;
# COUNTS such as "1 14" measures only those). A sweep of few cases per thread measures its last,
# longest cases more than the threads. Aim for the pool: of_ceil 0.9 or more at one thread less
# than the cores.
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
repeats="${3:-3}"
if ! [[ "$repeats" =~ ^[1-9][0-9]*$ ]]; then
  echo "threads_speedup.sh: REPEATS must be a whole number of at least 1, not '$repeats'" >&2
  exit 1
fi

cores="$(nproc)"
counts=(1)
for count in 2 4 8 "$((cores - 1))" "$cores"; do
  if ((count <= cores && count > counts[${#counts[@]} - 1])); then counts+=("$count"); fi
done
if [ -n "${4:-}" ]; then
  read -r -a counts <<<"$4"
  for count in "${counts[@]}"; do
    if ! [[ "$count" =~ ^[1-9][0-9]*$ ]]; then
      echo "threads_speedup.sh: COUNTS must be whole numbers of at least 1, not '$4'" >&2
      exit 1
    fi
  done
  if [ "${counts[0]}" != 1 ]; then counts=(1 "${counts[@]}"); fi
fi

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
without_time() { sed -E 's/;[^;]*$//' "$1"; }
now() { date +%s.%N; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One sweep in folder $1 with Threads $2; prints its wall time.
sweep() {
  mkdir -p "$1"
  { cat -- "$config"; printf '\nThreads %d\n' "$2"; } >"$1/config.txt"
  local start end
  start="$(now)"
  (cd "$1" && "$netsweep" </dev/null >console.txt 2>errors.txt)
  end="$(now)"
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# $1 copies of the one-thread sweep at once; prints their mean wall time.
copies() {
  local copy
  for ((copy = 1; copy <= $1; ++copy)); do
    (sweep "$work/copies/$copy" 1 >"$work/copies/wall.$copy") &
  done
  wait
  cat "$work"/copies/wall.* | awk '{ sum += $1 } END { print sum / NR }'
  rm -rf -- "$work/copies"
}

declare -A walls busies copy_walls
for ((repeat = 1; repeat <= repeats; ++repeat)); do
  for count in "${counts[@]}"; do
    seconds="$(sweep "$work/run" "$count")"
    if [ ! -f "$work/reference" ]; then
      without_time "$work/run/test_db.txt" >"$work/reference"
    elif ! cmp -s "$work/reference" <(without_time "$work/run/test_db.txt"); then
      echo "threads_speedup.sh: Threads $count gave other rows than the first Threads 1 run" >&2
      exit 1
    fi
    walls[$count]+=" $seconds"
    busies[$count]+=" $(awk -F';' -v n="$count" -v t="$seconds" \
      'NR > 1 { busy += $9 * 10 / 1000 } END { print busy / n / t }' "$work/run/test_db.txt")"
    rows="$(($(wc -l <"$work/run/test_db.txt") - 1))"
    rm -rf -- "$work/run"
    if [ "$count" -gt 1 ]; then
      mkdir -p "$work/copies"
      copy_walls[$count]+=" $(copies "$count")"
    fi
  done
done

echo "sweep: $config"
echo "cores: $cores; median of $repeats runs; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%8s %10s %9s %11s %6s %8s %8s\n' threads wall_s speed_up per_thread busy ceiling of_ceil
single="$(median <<<"${walls[1]}")"
for count in "${counts[@]}"; do
  copies_wall=""
  [ "$count" -eq 1 ] || copies_wall="$(median <<<"${copy_walls[$count]}")"
  awk -v n="$count" -v t="$(median <<<"${walls[$count]}")" -v t1="$single" \
    -v busy="$(median <<<"${busies[$count]}")" -v c="$copies_wall" \
    'BEGIN {
       ceiling = (n == 1) ? 1 : n * t1 / c
       printf "%8d %10.2f %9.2f %11.2f %6.2f %8.2f %8.2f\n",
              n, t, t1 / t, t1 / t / n, busy, ceiling, t1 / t / ceiling
     }'
done
echo "rows per run: $rows"
