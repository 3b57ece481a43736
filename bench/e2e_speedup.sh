#!/usr/bin/env bash
# The program against the literal reading on bench/e2e/config.txt (180 cases of 100 nodes, one
# worker thread), each pinned to one core: the whole process, results store included. Prints
# each program's wall and CPU seconds (the median of REPEATS runs, from /usr/bin/time), the
# ratio of the medians, and checks that both wrote the same rows apart from the Time column.
# With strace installed, it then counts the madvise and brk calls of one run of each.
#
# Usage: bench/e2e_speedup.sh [REPEATS [CONFIG]]   (REPEATS 3 by default)
# NETSWEEP_BUILD_DIR: another build directory configured from the release preset
# (default build/release). NETSWEEP_BENCH_DIR: the folder the runs write their files in (default
# a new one in /dev/shm where there is one, so that the disk's flush latency, the same for both
# programs and variable on a shared disk, does not blur the ratio; the store is written all the
# same). NETSWEEP_BENCH_CPU: the core to pin to (default 0).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${NETSWEEP_BUILD_DIR:-build/release}
repeats=${1:-3}
config=$(realpath "${2:-bench/e2e/config.txt}")

cmake --preset release -B "$build" >/dev/null
cmake --build "$build" -j 6 --target netsweep netsweep_literal >/dev/null
fast="$root/$build/netsweep"
literal="$root/$build/bench/netsweep_literal"

pin=()
if command -v taskset >/dev/null 2>&1; then pin=(taskset -c "${NETSWEEP_BENCH_CPU:-0}"); fi
[ -x /usr/bin/time ] || { echo "e2e_speedup.sh: /usr/bin/time is needed (Debian: time)" >&2; exit 1; }

if [ -n "${NETSWEEP_BENCH_DIR:-}" ]; then
  work=$(mktemp -d -p "$NETSWEEP_BENCH_DIR")
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then
  work=$(mktemp -d -p /dev/shm)
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
echo "runs in $work ($(stat -f -c %T "$work")), pinned with: ${pin[*]:-nothing}"

# run NAME PROGRAM: one run in a fresh folder; appends "wall cpu" to $work/NAME.times.
run() {
  local dir="$work/$1"
  rm -rf "$dir" && mkdir -p "$dir" && cp "$config" "$dir/config.txt"
  (cd "$dir" && /usr/bin/time -f '%e %U %S' -o ../"$1".time "${pin[@]}" "$2" </dev/null \
    >console.txt 2>/dev/null)
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/$1.time" >>"$work/$1.times"
}

median() {  # column $1 of file $2
  sort -n -k"$1","$1" "$2" | awk -v c="$1" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}

for _ in $(seq "$repeats"); do
  run fast "$fast"
  run literal "$literal"
done

# The rows without the Time column, and the console without its time lines, must agree.
cut -d';' -f1-8 "$work/fast/test_db.txt" >"$work/fast.rows"
cut -d';' -f1-8 "$work/literal/test_db.txt" >"$work/literal.rows"
if ! cmp -s "$work/fast.rows" "$work/literal.rows"; then
  echo "e2e_speedup.sh: the rows differ from the literal reading's:" >&2
  diff "$work/literal.rows" "$work/fast.rows" | head -5 >&2
  exit 1
fi
grep -v '^Overall optimization time: ' "$work/fast/console.txt" >"$work/fast.console"
grep -v '^Overall optimization time: ' "$work/literal/console.txt" >"$work/literal.console"
if ! cmp -s "$work/fast.console" "$work/literal.console"; then
  echo "e2e_speedup.sh: the console differs from the literal reading's" >&2
  exit 1
fi

cases=$(($(wc -l <"$work/fast/test_db.txt") - 1))
fast_wall=$(median 1 "$work/fast.times")
literal_wall=$(median 1 "$work/literal.times")
fast_cpu=$(median 2 "$work/fast.times")
literal_cpu=$(median 2 "$work/literal.times")
echo "bench/e2e: $cases cases, the same rows and console (Time aside); medians of $repeats runs"
printf '%-10s %10s %10s\n' "" "wall s" "cpu s"
printf '%-10s %10s %10s\n' literal "$literal_wall" "$literal_cpu"
printf '%-10s %10s %10s\n' netsweep "$fast_wall" "$fast_cpu"
awk -v lw="$literal_wall" -v fw="$fast_wall" -v lc="$literal_cpu" -v fc="$fast_cpu" \
  'BEGIN { printf "%-10s %9.2fx %9.2fx\n", "ratio", lw / fw, lc / fc }'

if command -v strace >/dev/null 2>&1; then
  echo
  echo "System calls that give memory back or take more (strace -c -f, one run each):"
  for name in fast literal; do
    program=$fast
    [ "$name" = literal ] && program=$literal
    dir="$work/$name"
    rm -f "$dir/test_db.txt" "$dir/test_db.sqlite"
    (cd "$dir" && strace -c -f -e trace=madvise,brk,mmap,munmap -o ../"$name".strace \
      "${pin[@]}" "$program" </dev/null >/dev/null 2>&1)
    awk -v name="$name" '$NF ~ /^(madvise|brk|mmap|munmap)$/ {
        calls[$NF] = ($4 ~ /^[0-9]+$/) ? $4 : $5 }
      END { printf "%-10s madvise %6d  brk %6d  mmap %6d  munmap %6d\n", name,
              calls["madvise"], calls["brk"], calls["mmap"], calls["munmap"] }' \
      "$work/$name.strace"
  done
fi
