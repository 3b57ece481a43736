#!/usr/bin/env bash
# examples/cluster/submit.sh with a stand-in sbatch that records its calls: wrong arguments are
# refused before anything is submitted, and the accepted ones reach both sbatch calls (the
# task list with its throttle, the threads, the merge that Slurm cancels after a failed task).
# usage: submit_arguments_test.sh SUBMIT BIN_DIR
set -euo pipefail
# shellcheck source=SCRIPTDIR/sweep_fixture.sh
source "$(dirname "${BASH_SOURCE[0]}")/sweep_fixture.sh"
submit="$1"
bin_dir="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/netsweep-submit.XXXXXX")"
trap 'rm -rf -- "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
printf '#!/bin/sh\necho "$*" >>"%s/sbatch-calls.txt"\necho 42\n' "$work" >"$work/bin/sbatch"
chmod +x "$work/bin/sbatch"
export PATH="$work/bin:$PATH"
write_sweep_config "$work/base.txt"

# Each refused: its arguments before BASE_CONFIG RUN_DIR, the shard count, and the message.
refused=(
  "--cpus 0|3|--cpus must be a whole number from 1 to 4096, not \"0\""
  "--cpus 4097|3|--cpus must be a whole number from 1 to 4096, not \"4097\""
  "--cpus 2x|3|--cpus must be a whole number from 1 to 4096"
  "--max-running 0|3|--max-running must be a whole number from 1, not \"0\""
  "--shards 3|3|--shards 3: \"3\" is no shard or range of shards from 0 to 2"
  "--shards 2-1|3|\"2-1\" is no shard or range"
  "--shards 1,,2|3|\"\" is no shard or range"
  "--shards 1,|3|\"\" is no shard or range"
  "--shards *|3|\"*\" is no shard or range"
  "|0|SHARD_COUNT must be a whole number from 1 to 4294967295, not \"0\""
  "|4294967296|SHARD_COUNT must be a whole number from 1 to 4294967295"
)
for case in "${refused[@]}"; do
  IFS='|' read -r options count message <<<"$case"
  read -ra option_words <<<"$options"
  rm -f "$work/sbatch-calls.txt"
  status=0
  "$submit" --bin "$bin_dir" ${option_words[@]+"${option_words[@]}"} "$work/base.txt" \
    "$work/run" "$count" 2>"$work/stderr.txt" || status=$?
  if ((status != 2)) || ! grep -qF -- "$message" "$work/stderr.txt"; then
    cat "$work/stderr.txt" >&2
    fail "\"$options\" with $count shards: exit status $status, expected 2 and: $message"
  fi
  [ ! -e "$work/sbatch-calls.txt" ] || fail "\"$options\" was refused but submitted"
  [ ! -e "$work/run/base-config.txt" ] || fail "\"$options\" was refused but set up the run"
done

# No sbatch options after "--": the empty list must pass on any bash.
rm -f "$work/sbatch-calls.txt"
"$submit" --bin "$bin_dir" --cpus 2 --max-running 2 --shards 1-2 --resume "$work/base.txt" \
  "$work/run" 3 >/dev/null
mapfile -t calls <"$work/sbatch-calls.txt"
((${#calls[@]} == 2)) || fail "expected two sbatch calls, got ${#calls[@]}"
for expected in "--array=1-2%2 " "--cpus-per-task=2 " \
  "run-shard.sh --resume --threads 2 $work/run 3 "; do
  [[ "${calls[0]}" == *"$expected"* ]] || fail "the array call lacks \"$expected\": ${calls[0]}"
done
for expected in "--dependency=afterok:42 " "--kill-on-invalid-dep=yes " \
  "slurm-merge.sh $work/run 3 "; do
  [[ "${calls[1]}" == *"$expected"* ]] || fail "the merge call lacks \"$expected\": ${calls[1]}"
done
echo "submit.sh: ${#refused[@]} wrong arguments refused, the accepted ones reach sbatch"
