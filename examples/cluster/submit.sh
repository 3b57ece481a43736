#!/usr/bin/env bash
# Submits a sweep to Slurm as SHARD_COUNT array tasks and a merge job that runs when all of
# them have succeeded.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: submit.sh [options] BASE_CONFIG RUN_DIR SHARD_COUNT [-- SBATCH_OPTION...]

Copies BASE_CONFIG (which must set New_rand 0) to RUN_DIR/base-config.txt, submits run-shard.sh
as a job array with tasks 0..SHARD_COUNT-1, one shard each in RUN_DIR/shard-<i>/, and
slurm-merge.sh, which waits for the array's tasks (afterok) and writes RUN_DIR/test_db.txt; if
a task fails, Slurm cancels the merge job instead of leaving it pending. RUN_DIR must be on a
file system that every node sees. Options after -- go to both sbatch calls (for example
--partition=short --time=2:00:00).

options:
  --cpus N          cores, and so worker threads, per shard: 1 to 4096 (default 1)
  --max-running N   at most N tasks of the array run at once (Slurm's --array=...%N)
  --shards LIST     submit only these tasks, as Slurm's --array takes them (2 or 1,5 or 3-7),
                    after the first submission, usually with --resume
  --bin DIR         folder holding netsweep and netsweep-merge on the nodes (default:
                    $NETSWEEP_BIN, else build/release of this repository)
  --resume          run the shards with Resume 1: finished shards only check their rows,
                    interrupted ones go on where they stopped

exit status: 0 submitted; 1 sbatch or the programs failed; 2 the arguments or the base
configuration were refused, nothing was submitted.
USAGE
}

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=SCRIPTDIR/prepare-run.sh
source "$script_dir/prepare-run.sh"
bin_dir="${NETSWEEP_BIN:-$script_dir/../../build/release}"
cpus=1
max_running=""
shards=""
resume=()
while (($#)); do
  case "$1" in
    --cpus) cpus="${2:?--cpus needs a number}"; shift 2 ;;
    --max-running) max_running="${2:?--max-running needs a number}"; shift 2 ;;
    --shards) shards="${2:?--shards needs a list such as 2 or 1,5 or 3-7}"; shift 2 ;;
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

# netsweep takes at most 4096 threads.
if ! [[ "$cpus" =~ ^[1-9][0-9]*$ ]] || ((${#cpus} > 4 || cpus > 4096)); then
  echo "submit.sh: --cpus must be a whole number from 1 to 4096, not \"$cpus\"" >&2
  exit 2
fi
if [ -n "$max_running" ] && ! [[ "$max_running" =~ ^[1-9][0-9]*$ ]]; then
  echo "submit.sh: --max-running must be a whole number from 1, not \"$max_running\"" >&2
  exit 2
fi
check_shard_count submit.sh "$shard_count"
if [ -z "$shards" ]; then
  shards="0-$((shard_count - 1))"
else
  # Each task id is a shard index, so it must lie below the count.
  IFS=, read -ra ranges <<<"$shards,"
  for range in "${ranges[@]}"; do
    if [[ "$range" =~ ^([0-9]{1,9})(-([0-9]{1,9}))?$ ]]; then
      first=$((10#${BASH_REMATCH[1]}))
      last=$((10#${BASH_REMATCH[3]:-${BASH_REMATCH[1]}}))
      if ((first <= last && last < shard_count)); then continue; fi
    fi
    echo "submit.sh: --shards $shards: \"$range\" is no shard or range of shards from 0 to" \
      "$((shard_count - 1))" >&2
    exit 2
  done
fi
prepare_run submit.sh "$base_config" "$shard_count" "${#resume[@]}"
array="$shards${max_running:+%$max_running}"

array_job="$(sbatch --parsable ${sbatch_options[@]+"${sbatch_options[@]}"} --array="$array" \
  --cpus-per-task="$cpus" --chdir="$run_dir" --output="$run_dir/slurm-%A_%a.out" \
  "$script_dir/run-shard.sh" ${resume[@]+"${resume[@]}"} --threads "$cpus" \
  "$run_dir" "$shard_count" "$bin_dir")"
array_job="${array_job%%;*}"  # --parsable may add ";cluster"
# Without --kill-on-invalid-dep a failed task would leave the merge job pending for ever.
merge_job="$(sbatch --parsable ${sbatch_options[@]+"${sbatch_options[@]}"} \
  --dependency="afterok:$array_job" --kill-on-invalid-dep=yes \
  --chdir="$run_dir" --output="$run_dir/slurm-merge-%j.out" \
  "$script_dir/slurm-merge.sh" "$run_dir" "$shard_count" "$bin_dir")"
merge_job="${merge_job%%;*}"
echo "submitted shards $shards as array job $array_job and the merge as job $merge_job;" \
  "results in $run_dir/test_db.txt"
