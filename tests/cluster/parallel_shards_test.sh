#!/usr/bin/env bash
# Runs examples/cluster/parallel-shards.sh for real, with GNU parallel, on a small fixed-seed
# sweep split into three shards: a failed shard is named with its status and the advice that
# fits, --resume completes the run and keeps the failed attempt's console, and the merged file
# equals one whole run (the Time column aside). A base configuration that cannot be sharded is
# refused before any shard starts.
# usage: parallel_shards_test.sh SCRIPT BIN_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/sweep_fixture.sh
source "$(dirname "${BASH_SOURCE[0]}")/sweep_fixture.sh"
script="$1"
bin_dir="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/netsweep parallel shards.XXXXXX")"  # a blank on purpose
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_run STATUS TEXT ARGUMENT...: runs the script, which must exit with STATUS and say TEXT
# on standard error.
expect_run() {
  local expected="$1" text="$2" status=0
  shift 2
  "$script" --bin "$bin_dir" --jobs 3 "$@" 2>"$work/stderr.txt" || status=$?
  if ((status != expected)) || ! grep -qF -- "$text" "$work/stderr.txt"; then
    cat "$work/stderr.txt" >&2
    fail "$* gave exit status $status, expected $expected and \"$text\""
  fi
}

write_sweep_config "$work/base config.txt"
run_whole "$bin_dir" "$work/base config.txt" "$work/whole"
rows="$(($(wc -l <"$work/whole/test_db.txt") - 1))"
((rows == 48)) || fail "expected the 48 rows of the sweep, the whole run has $rows"

# Shard 1 cannot create its results file: it alone fails, and resuming can help.
run="$work/run dir"
mkdir -p "$run/shard-1/test_db.txt"
expect_run 1 "shard 1: exit status 1, could not create, read or write its test_db.txt" \
  "$work/base config.txt" "$run" 3
grep -qF -- "--resume" "$work/stderr.txt" || fail "no advice to resume after a failed write"
if grep -q "shard [02]:" "$work/stderr.txt"; then
  fail "a shard that succeeded is named as failed"
fi
[ ! -e "$run/test_db.txt" ] || fail "a merged file after a failed shard"

rmdir "$run/shard-1/test_db.txt"
"$script" --bin "$bin_dir" --jobs 3 --resume "$work/base config.txt" "$run" 3
same_rows "$work/whole/test_db.txt" "$run/test_db.txt" \
  || fail "the merged shards differ from the whole run"
grep -q "cannot create test_db.txt (Is a directory)" "$run/shard-1/errors.1.txt" \
  || fail "the failed attempt's errors were not kept as errors.1.txt"
grep -q "^Num nodes:" "$run/shard-1/console.txt" || fail "shard 1's console lacks its cases"
[ -s "$run/shard-1/console.1.txt" ] || fail "the failed attempt's console was not kept"
grep -qF "a fresh run starts" "$run/shard-1/errors.txt" || fail "shard 1 did not start afresh"
# Each finished shard's standard error holds only the line that ends a finished run.
for shard in 0 2; do
  if grep -qv '^netsweep: finished ' "$run/shard-$shard/errors.txt"; then
    cat "$run/shard-$shard/errors.txt" >&2
    fail "shard $shard wrote errors"
  fi
done

# A base configuration changed after a failure: the finished shards' rows belong to the old
# one. Once it was copied over base-config.txt and every shard's config.txt before the shards
# refused it; it is refused before anything changes.
run="$work/changed"
mkdir -p "$run/shard-2/test_db.txt"
expect_run 1 "shard 2: exit status 1" "$work/base config.txt" "$run" 3
rmdir "$run/shard-2/test_db.txt"
sed 's/^Goals_size .*/Goals_size 5 15 5/' "$work/base config.txt" >"$work/changed config.txt"
before="$(cat "$run/base-config.txt" "$run"/shard-*/config.txt)"
expect_run 2 "parallel-shards.sh: --resume: $work/changed config.txt differs from \
$run/base-config.txt, with which the shards were started; nothing was changed: resume with the \
same base configuration, or start again in a new RUN_DIR" --resume "$work/changed config.txt" "$run" 3
[ "$(cat "$run/base-config.txt" "$run"/shard-*/config.txt)" = "$before" ] \
  || fail "a refused resume changed base-config.txt or a shard's config.txt"
if ls -A "$run" | grep -q '^\.netsweep-'; then fail "a refused resume left its scratch folder"; fi
# The same configuration resumes and completes the run.
"$script" --bin "$bin_dir" --jobs 3 --resume "$work/base config.txt" "$run" 3 >/dev/null
same_rows "$work/whole/test_db.txt" "$run/test_db.txt" \
  || fail "the resumed shards differ from the whole run"

# New_rand 1 draws other instances in every shard; even one shard cannot be merged.
sed 's/^New_rand 0/New_rand 1/' "$work/base config.txt" >"$work/clock config.txt"
for count in 1 3; do
  expect_run 2 "netsweep refuses the base configuration" "$work/clock config.txt" \
    "$work/clock $count" "$count"
  grep -qF "New_rand 1" "$work/stderr.txt" || fail "the refusal does not name New_rand 1"
  [ ! -e "$work/clock $count/shard-0" ] || fail "a shard was made for a refused configuration"
done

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
same_rows "$work/whole ring/test_db.txt" "$work/ring run/test_db.txt" \
  || fail "the merged shards on a Topology file differ from the whole run"
echo "merged shards on a Topology file equal the whole run: $(($(wc -l <"$work/ring run/test_db.txt") - 1)) rows"
echo "merged shards equal the whole run: $rows rows; failed shards named and advised"
