#!/usr/bin/env bash
# Submits a sweep to Slurm as SHARD_COUNT array tasks and a merge job that runs when all of
# them have succeeded.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: submit.sh [options] BASE_CONFIG RUN_DIR SHARD_COUNT [-- SBATCH_OPTION...]

Copies BASE_CONFIG (which must set New_rand 0) to RUN_DIR/base-config.txt, submits the job
array slurm-array.sh with tasks 0..SHARD_COUNT-1, one shard each in RUN_DIR/shard-<i>/, and
slurm-merge.sh, which waits for the whole array (afterok) and writes RUN_DIR/test_db.txt.
RUN_DIR must be on a file system that every node sees. Options after -- go to both sbatch
calls (for example --partition=short --time=2:00:00).

options:
  --cpus N     cores, and so worker threads, per shard (default 1)
  --bin DIR    folder holding netsweep and netsweep-merge on the nodes (default: $NETSWEEP_BIN,
               else build/release of this repository)
  --resume     run the shards with Resume 1, after an interrupted submission
USAGE
}

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir="${NETSWEEP_BIN:-$script_dir/../../build/release}"
cpus=1
resume=()
while (($#)); do
  case "$1" in
    --cpus) cpus="${2:?--cpus needs a number}"; shift 2 ;;
    --bin) bin_dir="${2:?--bin needs a folder}"; shift 2 ;;
    --resume) resume=(--resume); shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "submit.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# < 3)); then
  usage >&2
  exit 2
fi
base_config="$1"
run_dir="$2"
shard_count="$3"
shift 3
if (($#)) && [ "$1" = -- ]; then shift; fi
sbatch_options=("$@")
if ! [[ "$shard_count" =~ ^[1-9][0-9]*$ ]]; then
  echo "submit.sh: SHARD_COUNT must be a whole number from 1, not \"$shard_count\"" >&2
  exit 2
fi

mkdir -p -- "$run_dir"
run_dir="$(cd -- "$run_dir" && pwd)"
bin_dir="$(cd -- "$bin_dir" && pwd)"
if [ -e "$run_dir/test_db.txt" ]; then
  echo "submit.sh: $run_dir/test_db.txt exists already; move it away first" >&2
  exit 2
fi
"$script_dir/copy-base-config.sh" "$base_config" "$run_dir"

array_job="$(sbatch --parsable "${sbatch_options[@]}" --array="0-$((shard_count - 1))" \
  --cpus-per-task="$cpus" --chdir="$run_dir" --output="$run_dir/slurm-%A_%a.out" \
  "$script_dir/slurm-array.sh" "$run_dir" "$bin_dir" "${resume[@]}")"
array_job="${array_job%%;*}"  # --parsable may add ";cluster"
merge_job="$(sbatch --parsable "${sbatch_options[@]}" --dependency="afterok:$array_job" \
  --chdir="$run_dir" --output="$run_dir/slurm-merge-%j.out" \
  "$script_dir/slurm-merge.sh" "$run_dir" "$shard_count" "$bin_dir")"
merge_job="${merge_job%%;*}"
echo "submitted shards as array job $array_job and the merge as job $merge_job;" \
  "results in $run_dir/test_db.txt"
