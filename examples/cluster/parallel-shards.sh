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
RUN_DIR/shard-<i>/console.txt and its errors to errors.txt; those of earlier attempts are kept
as console.<n>.txt and errors.<n>.txt.

options:
  --jobs N            shards run at once on each host (default: one per core)
  --sshloginfile F    spread the shards over the hosts listed in F (GNU parallel's format);
                      RUN_DIR, this folder and the programs must be at the same paths on
                      every host
  --bin DIR           folder holding netsweep and netsweep-merge (default: $NETSWEEP_BIN, else
                      build/release of this repository)
  --resume            run the shards with Resume 1: an interrupted run goes on where it stopped

exit status: 0 merged; 1 a shard or the merge failed (the failed shards are named, with
advice); 2 the arguments or the base configuration were refused, nothing ran.
USAGE
}

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=SCRIPTDIR/prepare-run.sh
source "$script_dir/prepare-run.sh"
bin_dir="${NETSWEEP_BIN:-$script_dir/../../build/release}"
jobs=""
ssh_login_file=""
resume=()
while (($#)); do
  case "$1" in
    --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
    --sshloginfile) ssh_login_file="${2:?--sshloginfile needs a file}"; shift 2 ;;
    --bin) bin_dir="${2:?--bin needs a folder}"; shift 2 ;;
    --resume) resume=(--resume); shift ;;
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
if ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "parallel-shards.sh: GNU parallel is needed (tools/install-deps cluster installs it)" >&2
  exit 1
fi
prepare_run parallel-shards.sh "$base_config" "$shard_count" "${#resume[@]}"

# -q quotes every word of the command for the shell that runs it, here or over ssh, so the paths
# reach run-shard.sh as they are. The job log gives each shard's exit status.
job_log="$run_dir/parallel-joblog.txt"
parallel_options=(-q --halt never --line-buffer --joblog "$job_log")
if [ -n "$jobs" ]; then parallel_options+=(--jobs "$jobs"); fi
if [ -n "$ssh_login_file" ]; then parallel_options+=(--sshloginfile "$ssh_login_file"); fi
rm -f -- "$job_log"  # an earlier attempt's statuses must not pass for this one's
status=0
parallel "${parallel_options[@]}" "$script_dir/run-shard.sh" ${resume[@]+"${resume[@]}"} \
  "$run_dir" "$shard_count" "$bin_dir" "{}" ::: $(seq 0 $((shard_count - 1))) || status=$?

# The job log's columns: Seq Host Starttime JobRuntime Send Receive Exitval Signal Command; the
# shard is the last word of the command. A shard that never started has no line.
failed=()
resumable=1
declare -A logged=()
while read -r _ host _ _ _ _ exit_value signal command; do
  shard="${command##* }"
  logged[$shard]=1
  if ((exit_value == 0 && signal == 0)); then continue; fi
  if ((signal != 0)); then
    failed+=("shard $shard: killed by signal $signal")
  else
    case "$exit_value" in
      1) reason="could not create, read or write its test_db.txt" ;;
      2) reason="its configuration or test_db.txt was refused"; resumable=0 ;;
      3) reason="ran out of memory" ;;
      126 | 127) reason="$bin_dir/netsweep or run-shard.sh cannot be run on $host" ;;
      255) reason="lost its connection to $host" ;;
      *) reason="failed" ;;
    esac
    failed+=("shard $shard: exit status $exit_value, $reason")
  fi
done < <(tail -n +2 "$job_log")
for ((shard = 0; shard < shard_count; ++shard)); do
  if [ -z "${logged[$shard]+set}" ]; then failed+=("shard $shard: never started"); fi
done
if ((${#failed[@]} == 0 && status != 0)); then failed+=("GNU parallel: exit status $status"); fi

if ((${#failed[@]})); then
  echo "parallel-shards.sh: ${#failed[@]} of $shard_count shards failed" \
    "(their errors are in $run_dir/shard-<i>/errors.txt):" >&2
  printf '  %s\n' "${failed[@]}" >&2
  if ((resumable)); then
    echo "parallel-shards.sh: once the cause is removed, run the same command again with" \
      "--resume: finished shards only check their rows, the others go on where they stopped" >&2
  else
    echo "parallel-shards.sh: resuming cannot help a shard with exit status 2: its errors.txt" \
      "says which configuration value or line of test_db.txt was refused; fix that and start" \
      "again in a new RUN_DIR (a changed base configuration cannot resume the old shards)" >&2
  fi
  exit 1
fi

shard_dirs=()
for ((shard = 0; shard < shard_count; ++shard)); do shard_dirs+=("$run_dir/shard-$shard"); done
merge_status=0
"$bin_dir/netsweep-merge" "$run_dir/test_db.txt" "${shard_dirs[@]}" || merge_status=$?
if ((merge_status)); then
  echo "parallel-shards.sh: the shards ran, but netsweep-merge failed with exit status" \
    "$merge_status (its message is above); the shards' files are kept" >&2
  exit 1
fi
