#!/usr/bin/env bash
# What the results store, the start and the kernel cost a sweep of the built program:
#   pairs   the default grid (30,000 cases, New_rand 0) with Threads 0, REPEATS times, each time
#           with the store on disk and then under eatmydata, which makes every sync a no-op:
#           the median wall times and the median of the pairs' ratios. Aims: the ratio at most
#           1.15, and the wall with the store at most 20 s on 15 cores.
#   start   a fresh start's fixed cost: from the folder's lock taken to test_db.txt opened for
#           the sweep's rows (the earlier results set aside, the store made and emptied, the
#           run recorded), timed by strace on those two system calls alone (filtered in the
#           kernel, so that the others run untraced): the median of 21 starts of a one-case
#           sweep, each setting the rows of the one before aside. Aim: at most 10 ms.
#   kernel  a 3000-case sweep of the default grid's levels (Goals_size 5 alone) with Threads 0:
#           system time over user time, the median of REPEATS runs, then one run under
#           strace -f -c for its counts of madvise, brk, futex and fdatasync calls. Aim: at
#           most 5 %.
# The runs go in a folder under TMPDIR (default /tmp), whose file system is the disk measured.
# The machine may be shared with other work, so every figure is a median and the runs of a
# pair follow each other. Needs eatmydata and strace (tools/install-deps bench).
# usage: bench/store_speed.sh [BIN_DIR [REPEATS [PARTS]]]   (default: build/release, 3, and
# "pairs start kernel")
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin_dir="${1:-$repo/build/release}"
netsweep="$(cd -- "$bin_dir" 2>/dev/null && pwd)/netsweep"
if [ ! -x "$netsweep" ]; then
  echo "store_speed.sh: $netsweep not found; build the release preset or give BIN_DIR" >&2
  exit 1
fi
repeats="${2:-3}"
if ! [[ "$repeats" =~ ^[1-9][0-9]*$ ]]; then
  echo "store_speed.sh: REPEATS must be a whole number of at least 1, not '$repeats'" >&2
  exit 1
fi
read -r -a parts <<<"${3:-pairs start kernel}"
for part in "${parts[@]}"; do
  case "$part" in
    pairs | start | kernel) ;;
    *) echo "store_speed.sh: PARTS are pairs, start and kernel, not '$part'" >&2; exit 1 ;;
  esac
done
for tool in eatmydata strace; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "store_speed.sh: $tool is missing; tools/install-deps bench installs it" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
without_time() { sed -E 's/;[^;]*$//' "$1"; }

# One sweep of config $2 in a new folder $1, the program run through the words after $2;
# prints "wall user system" in seconds.
sweep() {
  local folder="$1" config="$2"
  shift 2
  rm -rf -- "$folder"
  mkdir -p "$folder"
  printf '%b' "$config" >"$folder/config.txt"
  local TIMEFORMAT='%R %U %S'
  { time (cd "$folder" && "$@" "$netsweep" </dev/null >/dev/null 2>errors.txt); } 2>&1
}

has() { [[ " ${parts[*]} " == *" $1 "* ]]; }
echo "program: $netsweep"
echo "cores: $(nproc); load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

if has pairs; then
  grid='Threads 0\nNew_rand 0\n'
  stored="" unsynced="" ratios=""
  for ((repeat = 1; repeat <= repeats; ++repeat)); do
    read -r wall _ _ < <(sweep "$work/stored" "$grid" env)
    read -r free _ _ < <(sweep "$work/unsynced" "$grid" eatmydata)
    if ! cmp -s <(without_time "$work/stored/test_db.txt") \
      <(without_time "$work/unsynced/test_db.txt"); then
      echo "store_speed.sh: the runs with and without syncs gave other rows" >&2
      exit 1
    fi
    stored+=" $wall" unsynced+=" $free"
    ratios+=" $(awk -v a="$wall" -v b="$free" 'BEGIN { print a / b }')"
  done
  rows="$(($(wc -l <"$work/stored/test_db.txt") - 1))"
  printf 'default grid, Threads 0, %d rows, median of %d pairs:\n' "$rows" "$repeats"
  printf '  store on disk %8.2f s   under eatmydata %8.2f s   ratio %.3f (aim: at most 1.15)\n' \
    "$(median <<<"$stored")" "$(median <<<"$unsynced")" "$(median <<<"$ratios")"
  printf '  walls with the store:%s s; under eatmydata:%s s\n' "$stored" "$unsynced"
fi

if has start; then
  folder="$work/start"
  rm -rf -- "$folder"
  mkdir -p "$folder"
  printf 'Nodes 4 4 1\nDense 1 1 1\nGoals_num 2 2 1\nBuffer 10 10 10\nGoals_size 5 5 5\nNew_rand 0\n' \
    >"$folder/config.txt"
  (cd "$folder" && "$netsweep" </dev/null >/dev/null 2>&1)  # rows for the first start to set aside
  starts=""
  for ((start = 1; start <= 21; ++start)); do
    (cd "$folder" && strace -f --seccomp-bpf -ttt -e trace=flock,openat -o "$work/trace" \
      "$netsweep" </dev/null >/dev/null 2>&1)
    starts+=" $(awk '/flock\(/ && !a { a = $2 } /"test_db.txt", O_WRONLY/ && !b { b = $2 }
                     END { if (a && b) printf "%.3f", (b - a) * 1000 }' "$work/trace")"
    rm -f -- "$folder"/test_db.previous-*
  done
  printf "a fresh start, lock to results file (the earlier rows set aside), median of 21: %.2f ms (aim: at most 10 ms)\n" \
    "$(median <<<"$starts")"
  printf '  starts:%s ms\n' "$starts"
fi

if has kernel; then
  grid='Threads 0\nNew_rand 0\nGoals_size 5 5 1\n'
  shares=""
  for ((repeat = 1; repeat <= repeats; ++repeat)); do
    read -r wall user system < <(sweep "$work/kernel" "$grid" env)
    shares+=" $(awk -v u="$user" -v s="$system" 'BEGIN { print 100 * s / u }')"
  done
  rows="$(($(wc -l <"$work/kernel/test_db.txt") - 1))"
  printf '%d cases, Threads 0: system time %.1f %% of the user time, median of %d (aim: at most 5 %%)\n' \
    "$rows" "$(median <<<"$shares")" "$repeats"
  printf '  shares:%s %%; last run %s s wall, %s s user, %s s system\n' "$shares" "$wall" "$user" "$system"
  sweep "$work/kernel" "$grid" strace -f -c -o "$work/calls" >/dev/null
  printf '  system calls of one run (strace -f -c):'
  for call in madvise brk futex fdatasync; do
    printf ' %s %s' "$call" "$(awk -v c="$call" '$NF == c { n = $4 } END { print n + 0 }' "$work/calls")"
  done
  echo
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
