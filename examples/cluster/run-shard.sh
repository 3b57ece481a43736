#!/usr/bin/env bash
#SBATCH --job-name=netsweep-shard
#SBATCH --cpus-per-task=1
# Runs one shard of a sweep in RUN_DIR/shard-<i>/: its config.txt is RUN_DIR/base-config.txt
# plus "Shard <i> SHARD_COUNT". parallel-shards.sh runs it once per shard; submit.sh submits it
# as a Slurm job array, whose task ids are then the shard indices, so that a single task can
# be submitted again by hand:
#   sbatch --array=2 run-shard.sh --resume RUN_DIR SHARD_COUNT BIN_DIR
# The console and errors of an earlier attempt are kept as console.<n>.txt and errors.<n>.txt
# (n = 1 for the first), and the exit status is netsweep's.
set -euo pipefail

usage="usage: run-shard.sh [--resume] [--threads N] RUN_DIR SHARD_COUNT BIN_DIR [SHARD]
(SHARD defaults to the Slurm array task id)"
resume=0
threads=""
while (($#)); do
  case "$1" in
    --resume) resume=1; shift ;;
    --threads) threads="${2:?--threads needs a number}"; shift 2 ;;
    -*) echo "run-shard.sh: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# < 3 || $# > 4)); then
  echo "$usage" >&2
  exit 2
fi
run_dir="$1"
shard_count="$2"
bin_dir="$3"
shard="${4:-${SLURM_ARRAY_TASK_ID:-}}"
if [ -z "$shard" ]; then
  echo "run-shard.sh: no SHARD given and not a Slurm array task (submit with sbatch --array)" >&2
  exit 2
fi
if ! [[ "$shard_count" =~ ^[1-9][0-9]*$ && "$shard" =~ ^[0-9]+$ ]] || ((shard >= shard_count)); then
  echo "run-shard.sh: shard $shard of $shard_count: the shard must be a whole number from 0 to" \
    "SHARD_COUNT - 1" >&2
  exit 2
fi

run_dir="$(cd -- "$run_dir" && pwd)"
bin_dir="$(cd -- "$bin_dir" && pwd)"
mkdir -p -- "$run_dir/shard-$shard"
cd -- "$run_dir/shard-$shard"
{
  cat -- "$run_dir/base-config.txt"
  printf '\nShard %d %d\n' "$shard" "$shard_count"
  if [ -n "$threads" ]; then printf 'Threads %s\n' "$threads"; fi
  if ((resume)); then printf 'Resume 1\n'; fi
} >config.txt

if [ -e console.txt ] || [ -e errors.txt ]; then
  attempt=1
  while [ -e "console.$attempt.txt" ] || [ -e "errors.$attempt.txt" ]; do
    attempt=$((attempt + 1))
  done
  if [ -e console.txt ]; then mv -- console.txt "console.$attempt.txt"; fi
  if [ -e errors.txt ]; then mv -- errors.txt "errors.$attempt.txt"; fi
fi
exec "$bin_dir/netsweep" </dev/null >console.txt 2>errors.txt
