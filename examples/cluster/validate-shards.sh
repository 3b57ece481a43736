#!/usr/bin/env bash
# Validates a finished run as SHARD_COUNT shards of netsweep-validate with GNU parallel, on this
# host or on the hosts of an --sshloginfile, then joins their rows into RUN_DIR.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: validate-shards.sh [options] RUN_DIR SHARD_COUNT [-- VALIDATE_OPTIONS...]

Runs netsweep-validate once per shard in RUN_DIR (the folder of a finished run, holding its
config.txt and test_db.txt), shard i with "--shard i SHARD_COUNT --output validation-shard-<i>",
then joins the shards' rows in sweep order into RUN_DIR/validation_db.txt and
RUN_DIR/validation_links.txt. VALIDATE_OPTIONS (--sample, --packets, --fresh-lengths, ...) go
to every shard. Each shard's console goes to validation-shard-<i>/console.txt and its errors to
errors.txt.

options:
  --jobs N            shards run at once on each host (default: one per core)
  --sshloginfile F    spread the shards over the hosts listed in F (GNU parallel's format);
                      RUN_DIR and the program must be at the same paths on every host
  --bin DIR           folder holding netsweep-validate (default: $NETSWEEP_BIN, else
                      build/release of this repository)
USAGE
}

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bin_dir="${NETSWEEP_BIN:-$script_dir/../../build/release}"
jobs=""
ssh_login_file=""
while (($#)); do
  case "$1" in
    --jobs) jobs="${2:?--jobs needs a number}"; shift 2 ;;
    --sshloginfile) ssh_login_file="${2:?--sshloginfile needs a file}"; shift 2 ;;
    --bin) bin_dir="${2:?--bin needs a folder}"; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "validate-shards.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) break ;;
  esac
done
if (($# < 2)); then
  usage >&2
  exit 2
fi
run_dir="$(cd "$1" && pwd)"
shard_count="$2"
shift 2
if (($#)) && [ "$1" = -- ]; then shift; fi
if ! [[ "$shard_count" =~ ^[1-9][0-9]*$ ]]; then
  echo "validate-shards.sh: SHARD_COUNT must be a whole number from 1, not \"$shard_count\"" >&2
  exit 2
fi
validate="$(cd "$bin_dir" && pwd)/netsweep-validate"
if ! [ -x "$validate" ]; then
  echo "validate-shards.sh: $validate not found; build with the network simulator installed" >&2
  exit 2
fi

parallel_options=(--halt now,fail=1)
if [ -n "$jobs" ]; then parallel_options+=(--jobs "$jobs"); fi
if [ -n "$ssh_login_file" ]; then parallel_options+=(--sshloginfile "$ssh_login_file"); fi
quoted_options=""
if (($#)); then quoted_options="$(printf ' %q' "$@")"; fi
# One job per shard: its index {1}; the rest is fixed text for the shell GNU parallel starts.
shard_job="cd $(printf '%q' "$run_dir") && mkdir -p validation-shard-{1} && $(printf '%q' "$validate")"
shard_job+=" --shard {1} $shard_count --output validation-shard-{1}$quoted_options"
shard_job+=" </dev/null >validation-shard-{1}/console.txt 2>validation-shard-{1}/errors.txt"
parallel "${parallel_options[@]}" "$shard_job" ::: $(seq 0 $((shard_count - 1)))

# Every row ends with its case's position in the sweep: a stable sort on it restores the order
# of one unsharded validation, the links of a case staying in their order.
for name in validation_db.txt validation_links.txt; do
  {
    head -n 1 "$run_dir/validation-shard-0/$name"
    for ((shard = 0; shard < shard_count; ++shard)); do
      tail -n +2 "$run_dir/validation-shard-$shard/$name"
    done | awk -F';' '{ print $NF ";" $0 }' | sort -t';' -k1,1n -s | cut -d';' -f2-
  } >"$run_dir/$name.partial"
  mv -- "$run_dir/$name.partial" "$run_dir/$name"
done
echo "validate-shards.sh: joined $shard_count shards into $run_dir/validation_db.txt" \
  "and validation_links.txt"
