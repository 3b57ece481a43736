# shellcheck shell=bash
# Sourced by parallel-shards.sh and submit.sh: the checks and set-up before any shard starts.
#
# prepare_run NAME BASE_CONFIG SHARD_COUNT [RESUME]: with run_dir and bin_dir set, makes both
# absolute (remote hosts and batch jobs need that) and checks SHARD_COUNT, that both programs
# are there, that RUN_DIR has no merged results yet and that netsweep accepts the base
# configuration for sharding; then copies it to RUN_DIR/base-config.txt, so that editing it
# later changes no shard. With RESUME 1 and shards started already, the base configuration
# must be the one they were started with, and nothing is copied. On a fault it says why and
# exits: 2 for a fault of the arguments or the configuration, 1 for missing programs.
prepare_run() {
  local name="$1" base_config="$2" shard_count="$3" resume="${4:-0}"
  check_shard_count "$name" "$shard_count"
  if [ ! -f "$base_config" ]; then
    echo "$name: the base configuration $base_config is no file" >&2
    exit 2
  fi
  local absolute
  if ! absolute="$(cd -- "$bin_dir" 2>/dev/null && pwd)"; then
    echo "$name: the folder $bin_dir of netsweep and netsweep-merge is missing; build them or" \
      "give --bin" >&2
    exit 1
  fi
  bin_dir="$absolute"
  mkdir -p -- "$run_dir"
  run_dir="$(cd -- "$run_dir" && pwd)"
  local program
  for program in netsweep netsweep-merge; do
    if [ ! -x "$bin_dir/$program" ]; then
      echo "$name: $bin_dir/$program not found; build it or give --bin" >&2
      exit 1
    fi
  done
  if [ -e "$run_dir/test_db.txt" ]; then
    echo "$name: $run_dir/test_db.txt exists already; move it away first" >&2
    exit 2
  fi
  if ((resume)) && [ -e "$run_dir/base-config.txt" ]; then
    check_unchanged_base "$name" "$base_config"
  else
    # Copied first, with a Topology file it names, so that the check reads what the shards read.
    "$script_dir/copy-base-config.sh" "$base_config" "$run_dir"
  fi
  check_base_config "$name" "$run_dir/base-config.txt" "$shard_count"
}

# check_unchanged_base NAME BASE_CONFIG: a resume must run the configuration the shards were
# started with. Once a changed one was copied over RUN_DIR/base-config.txt and every shard's
# config.txt before the shards refused it; now it is compared first, with its Topology file,
# and a difference changes nothing.
check_unchanged_base() {
  local name="$1" base_config="$2" scratch status=0 differs="" copied file
  scratch="$(mktemp -d "$run_dir/.netsweep-resume.XXXXXX")"
  "$script_dir/copy-base-config.sh" "$base_config" "$scratch" || status=$?
  if ((status)); then
    rm -rf -- "$scratch"
    exit "$status"
  fi
  if ! cmp -s -- "$scratch/base-config.txt" "$run_dir/base-config.txt"; then
    differs="$base_config differs from $run_dir/base-config.txt"
  else
    for copied in "$scratch"/*; do
      file="$(basename -- "$copied")"
      if [ "$file" != base-config.txt ] && ! cmp -s -- "$copied" "$run_dir/$file"; then
        differs="its Topology file differs from $run_dir/$file"
      fi
    done
  fi
  rm -rf -- "$scratch"
  if [ -n "$differs" ]; then
    echo "$name: --resume: $differs, with which the shards were started; nothing was" \
      "changed: resume with the same base configuration, or start again in a new RUN_DIR" >&2
    exit 2
  fi
}

# check_shard_count NAME SHARD_COUNT: a whole number from 1, within netsweep's 32 bits.
check_shard_count() {
  if ! [[ "$2" =~ ^[1-9][0-9]{0,9}$ ]] || (($2 > 4294967295)); then
    echo "$1: SHARD_COUNT must be a whole number from 1 to 4294967295, not \"$2\"" >&2
    exit 2
  fi
}

# netsweep refuses a configuration before it creates test_db.txt, so in a scratch folder whose
# test_db.txt is a folder it either refuses (status 2) or stops at once (status 1) without
# running a case. A count of at least 2 brings out the refusal of New_rand 1, which even a
# single shard needs, as netsweep-merge refuses it.
check_base_config() {
  local name="$1" base_config="$2" shard_count="$3" probe status=0 shard_line
  shard_line="Shard 0 $((shard_count > 1 ? shard_count : 2))"
  # Beside the shards' folders, so that a copied Topology file (../FILE) is found as they find it.
  probe="$(mktemp -d "$run_dir/.netsweep-check.XXXXXX")"
  {
    cat -- "$base_config"
    printf '\n%s\n' "$shard_line"
  } >"$probe/config.txt"
  mkdir "$probe/test_db.txt"
  (cd -- "$probe" && exec "$bin_dir/netsweep" </dev/null >/dev/null 2>errors.txt) || status=$?
  if ((status == 2)); then
    sed 's/^/  /' "$probe/errors.txt" >&2
    rm -rf -- "$probe"
    echo "$name: netsweep refuses the base configuration $base_config for shards" \
      "(checked with the line \"$shard_line\", above); no shard was started" >&2
    exit 2
  fi
  if ((status != 1)) || ! grep -q 'test_db.txt' "$probe/errors.txt"; then
    sed 's/^/  /' "$probe/errors.txt" >&2
    rm -rf -- "$probe"
    echo "$name: $bin_dir/netsweep could not check the base configuration (exit status" \
      "$status); no shard was started" >&2
    exit 1
  fi
  rm -rf -- "$probe"
}
