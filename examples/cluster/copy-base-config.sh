#!/usr/bin/env bash
# Copies a sweep's base configuration to RUN_DIR/base-config.txt, from which the shards' own
# configurations in RUN_DIR/shard-<i>/ are made. A Topology file is named relative to the folder
# of its configuration, which the shards do not share with the base: a relative one is copied
# into RUN_DIR, and a last "Topology ../FILE" line makes every shard read that copy.
# parallel-shards.sh and submit.sh run it.
# usage: copy-base-config.sh BASE_CONFIG RUN_DIR
set -euo pipefail
base_config="$1"
run_dir="$2"

cp -- "$base_config" "$run_dir/base-config.txt"
# The value of the last Topology key; a token holding "#" starts a comment to the end of its line.
topology="$(awk '{
  for (i = 1; i <= NF; i++) {
    if (index($i, "#")) break
    if (want) { value = $i; want = 0 } else if ($i == "Topology") want = 1
  }
} END { print value }' "$base_config")"
if [ -z "$topology" ] || [ "$topology" = none ] || [ "${topology#/}" != "$topology" ]; then
  exit 0
fi
source_file="$(dirname -- "$base_config")/$topology"
if [ ! -f "$source_file" ]; then
  echo "copy-base-config.sh: the Topology file $source_file of $base_config is not found" >&2
  exit 2
fi
name="$(basename -- "$topology")"
cp -- "$source_file" "$run_dir/$name"
printf '\nTopology ../%s\n' "$name" >>"$run_dir/base-config.txt"
