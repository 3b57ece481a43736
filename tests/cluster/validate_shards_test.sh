#!/usr/bin/env bash
# examples/cluster/validate-shards.sh on a small finished run: three shards joined must give the
# rows of one unsharded validation.
set -euo pipefail
script="$1"
bin_dir="$2"
work="$(mktemp -d)"
trap 'rm -rf -- "$work"' EXIT

mkdir -p "$work/run"
printf '%s\n' 'Nodes 6 10 4' 'Dense 0.5 0.9 0.4' 'Goals_num 3 6 3' 'Buffer 5 50 10' \
  'Goals_size 5 15 10' 'New_rand 0' >"$work/run/config.txt"
(cd "$work/run" && "$bin_dir/netsweep" </dev/null >/dev/null 2>&1)
options=(--sample 5 --packets 2000 --replications 2)
(cd "$work/run" && "$bin_dir/netsweep-validate" "${options[@]}" --output whole >/dev/null)
"$script" --bin "$bin_dir" "$work/run" 3 -- "${options[@]}" >/dev/null

status=0
for name in validation_db.txt validation_links.txt; do
  if ! cmp -s "$work/run/whole/$name" "$work/run/$name"; then
    echo "FAIL: the joined $name differs from the unsharded one" >&2
    diff "$work/run/whole/$name" "$work/run/$name" >&2 || true
    status=1
  fi
done
rows="$(($(wc -l <"$work/run/validation_db.txt") - 1))"
if [ "$rows" -ne 5 ]; then
  echo "FAIL: $rows case rows, not 5" >&2
  status=1
fi
exit "$status"
