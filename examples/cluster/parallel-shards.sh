#!/usr/bin/env bash
# Runs a sweep as SHARD_COUNT shards with GNU parallel, on this host or on the hosts of an
# --sshloginfile, then joins the shards' results into RUN_DIR/test_db.txt.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: parallel-shards.sh [options] BASE_CONFIG RUN_DIR SHARD_COUNT

Runs netsweep once per shard, each in RUN_DIR/shard-<i>/ with a config.txt made of BASE_CONFIG
and the line "Shard <i> SHARD_COUNT", then joins the shards with netsweep-merge into
RUN_DIR/test_db.txt. BASE_CONFIG must set New_rand 0. Each shard's console goes to
RUN_DIR/shard-<i>/console.txt and its errors to errors.txt.

options:
  --jobs N            shards run at once on each host (default: one per core)
  --sshloginfile F    spread the shards over the hosts listed in F (GNU parallel's format);
                      RUN_DIR and the programs must be at the same paths on every host
  --bin DIR           folder holding netsweep and netsweep-merge (default: $NETSWEEP_BIN, else
                      build/release of this repository)
  --resume            run the shards with Resume 1: an interrupted run goes on where it stopped
USAGE
}

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir="${NETSWEEP_BIN:-$script_dir/../../build/release}"
jobs=""
ssh_login_file=""
resume=0
while (($#)); do
  case "$1" in
    --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
    --sshloginfile) ssh_login_file="${2:?--sshloginfile needs a file}"; shift 2 ;;
    --bin) bin_dir="${2:?--bin needs a folder}"; shift 2 ;;
    --resume) resume=1; shift ;;
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    -*) echo "parallel-shards.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# != 3)); then
  usage >&2
  exit 2
fi
base_config="$1"
run_dir="$2"
shard_count="$3"
if ! [[ "$shard_count" =~ ^[1-9][0-9]*$ ]]; then
  echo "parallel-shards.sh: SHARD_COUNT must be a whole number from 1, not \"$shard_count\"" >&2
  exit 2
fi
if ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "parallel-shards.sh: GNU parallel is needed (tools/install-deps installs it)" >&2
  exit 1
fi

mkdir -p -- "$run_dir"
run_dir="$(cd -- "$run_dir" && pwd)"  # absolute, as remote hosts need it
bin_dir="$(cd -- "$bin_dir" && pwd)"
netsweep="$bin_dir/netsweep"
merge="$bin_dir/netsweep-merge"
for program in "$netsweep" "$merge"; do
  if [ ! -x "$program" ]; then
    echo "parallel-shards.sh: $program not found; build it or give --bin" >&2
    exit 1
  fi
done
if [ -e "$run_dir/test_db.txt" ]; then
  echo "parallel-shards.sh: $run_dir/test_db.txt exists already; move it away first" >&2
  exit 2
fi

# The base (and a Topology file it names) is copied once, so that editing it later changes no
# shard.
"$script_dir/copy-base-config.sh" "$base_config" "$run_dir"
shard_dirs=()
for ((shard = 0; shard < shard_count; ++shard)); do
  shard_dir="$run_dir/shard-$shard"
  mkdir -p -- "$shard_dir"
  {
    cat -- "$run_dir/base-config.txt"
    printf '\nShard %d %d\n' "$shard" "$shard_count"
    if ((resume)); then printf 'Resume 1\n'; fi
  } >"$shard_dir/config.txt"
  shard_dirs+=("$shard_dir")
done

# -q quotes every word of the command for the shell that runs it, here or over ssh, so the paths
# reach netsweep as they are.
parallel_options=(-q --halt never --line-buffer)
if [ -n "$jobs" ]; then parallel_options+=(--jobs "$jobs"); fi
if [ -n "$ssh_login_file" ]; then parallel_options+=(--sshloginfile "$ssh_login_file"); fi
# shellcheck disable=SC2016  # $1 and $2 are for the shell that runs each shard
shard_command='cd "$1" && exec "$2" </dev/null >console.txt 2>errors.txt'
if ! parallel "${parallel_options[@]}" sh -c "$shard_command" sh "{}" "$netsweep" \
  ::: "${shard_dirs[@]}"; then
  echo "parallel-shards.sh: a shard failed; see errors.txt in its folder under $run_dir," \
    "then run again with --resume" >&2
  exit 1
fi

"$merge" "$run_dir/test_db.txt" "${shard_dirs[@]}"
