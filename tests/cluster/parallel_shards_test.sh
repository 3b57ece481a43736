#!/usr/bin/env bash
# Runs examples/cluster/parallel-shards.sh for real, with GNU parallel, on a small fixed-seed
# sweep split into three shards, and compares the merged file with one whole run (the Time
# column aside).
# usage: parallel_shards_test.sh SCRIPT BIN_DIR
set -euo pipefail
script="$1"
bin_dir="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/netsweep parallel shards.XXXXXX")"  # a blank on purpose
trap 'rm -rf -- "$work"' EXIT

# Networks without links before the first case and between cases: the shards must count only
# the cases that have rows.
cat >"$work/base config.txt" <<'CONFIG'
Nodes 2 6 2
Dense 0.1 0.5 0.2
Goals_num 2 5 3
Buffer 10 100 10
Goals_size 5 10 5
New_rand 0
CONFIG

mkdir "$work/whole"
cp "$work/base config.txt" "$work/whole/config.txt"
(cd "$work/whole" && "$bin_dir/netsweep" </dev/null >console.txt)

"$script" --bin "$bin_dir" --jobs 3 "$work/base config.txt" "$work/run dir" 3

without_time() { sed -E 's/;[^;]*$//' "$1"; }
if ! diff <(without_time "$work/whole/test_db.txt") <(without_time "$work/run dir/test_db.txt"); then
  echo "the merged shards differ from the whole run" >&2
  exit 1
fi
rows="$(($(wc -l <"$work/whole/test_db.txt") - 1))"
if ((rows != 48)); then
  echo "expected the 48 rows of the sweep, the whole run has $rows" >&2
  exit 1
fi
for shard in 0 1 2; do
  if [ -s "$work/run dir/shard-$shard/errors.txt" ]; then
    echo "shard $shard wrote errors:" >&2
    cat "$work/run dir/shard-$shard/errors.txt" >&2
    exit 1
  fi
done
echo "merged shards equal the whole run: $rows rows"

# A Topology file named relative to the base configuration, whose folder the shards do not share.
mkdir "$work/nets" "$work/whole ring"
cat >"$work/nets/ring.txt" <<'NETWORK'
NODES ( A B C D )
LINKS (
  L1 ( A B ) 40 0 0 0 ( )
  L2 ( B C ) 0 0 0 0 ( )
  L3 ( C D ) 25 0 0 0 ( )
  L4 ( D A ) 30 0 0 0 ( )
)
NETWORK
printf 'Topology ring.txt # beside this file\nGoals_num 2 4 2\nBuffer 10 100 10\nGoals_size 5 15 5\nNew_rand 0\n' \
  >"$work/nets/ring config.txt"
cp "$work/nets/ring config.txt" "$work/nets/ring.txt" "$work/whole ring/"
mv "$work/whole ring/ring config.txt" "$work/whole ring/config.txt"
(cd "$work/whole ring" && "$bin_dir/netsweep" </dev/null >console.txt 2>errors.txt)
"$script" --bin "$bin_dir" --jobs 3 "$work/nets/ring config.txt" "$work/ring run" 3
if ! diff <(without_time "$work/whole ring/test_db.txt") <(without_time "$work/ring run/test_db.txt"); then
  echo "the merged shards on a Topology file differ from the whole run" >&2
  exit 1
fi
echo "merged shards on a Topology file equal the whole run: $(($(wc -l <"$work/ring run/test_db.txt") - 1)) rows"
