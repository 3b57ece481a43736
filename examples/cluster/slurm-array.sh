#!/usr/bin/env bash
#SBATCH --job-name=netsweep-shard
#SBATCH --cpus-per-task=1
# One shard of a sweep, as one task of a Slurm job array: task i of an array 0..n-1 runs
# "Shard i n" in RUN_DIR/shard-<i>/ with the configuration RUN_DIR/base-config.txt. submit.sh
# submits it; by hand:
#   sbatch --array=0-7 slurm-array.sh RUN_DIR BIN_DIR [--resume]
# With --cpus-per-task above 1 the shard runs that many worker threads.
set -euo pipefail

if (($# < 2)); then
  echo "usage: sbatch --array=0-<n-1> slurm-array.sh RUN_DIR BIN_DIR [--resume]" >&2
  exit 2
fi
run_dir="$1"
bin_dir="$2"
resume="${3:-}"
shard="${SLURM_ARRAY_TASK_ID:?not an array task: submit with sbatch --array=0-<n-1>}"
shard_count="${SLURM_ARRAY_TASK_COUNT:?not an array task}"
last_shard="$((shard_count - 1))"
if [ "${SLURM_ARRAY_TASK_MIN:-0}" != 0 ] || [ "${SLURM_ARRAY_TASK_MAX:-$last_shard}" != "$last_shard" ]; then
  echo "slurm-array.sh: the array must be 0-$last_shard without gaps, so that the" \
    "task ids are the shard indices" >&2
  exit 2
fi

shard_dir="$run_dir/shard-$shard"
mkdir -p -- "$shard_dir"
{
  cat -- "$run_dir/base-config.txt"
  printf '\nShard %d %d\n' "$shard" "$shard_count"
  if [ -n "${SLURM_CPUS_PER_TASK:-}" ]; then printf 'Threads %d\n' "$SLURM_CPUS_PER_TASK"; fi
  if [ "$resume" = --resume ]; then printf 'Resume 1\n'; fi
} >"$shard_dir/config.txt"
cd -- "$shard_dir"
exec "$bin_dir/netsweep" </dev/null >console.txt 2>errors.txt
