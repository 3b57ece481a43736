#!/usr/bin/env bash
#SBATCH --job-name=netsweep-merge
#SBATCH --cpus-per-task=1
# Joins the shards of RUN_DIR into RUN_DIR/test_db.txt once every array task has finished:
#   sbatch --dependency=afterok:<array job id> slurm-merge.sh RUN_DIR SHARD_COUNT BIN_DIR
set -euo pipefail

if (($# != 3)); then
  echo "usage: sbatch --dependency=afterok:<jobid> slurm-merge.sh RUN_DIR SHARD_COUNT BIN_DIR" >&2
  exit 2
fi
run_dir="$1"
shard_count="$2"
bin_dir="$3"
shard_dirs=()
for ((shard = 0; shard < shard_count; ++shard)); do shard_dirs+=("$run_dir/shard-$shard"); done
exec "$bin_dir/netsweep-merge" "$run_dir/test_db.txt" "${shard_dirs[@]}"
