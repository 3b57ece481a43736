# shellcheck shell=bash
# Sourced by the cluster tests: a small fixed-seed sweep of 48 cases, its whole run, and the
# comparison of merged shards with that run.

# write_sweep_config FILE: networks without links come before the first case and between
# cases, so the shards must count only the cases that have rows.
write_sweep_config() {
  cat >"$1" <<'CONFIG'
Nodes 2 6 2
Dense 0.1 0.5 0.2
Goals_num 2 5 3
Buffer 10 100 10
Goals_size 5 10 5
New_rand 0
CONFIG
}

# run_whole BIN_DIR CONFIG DIR: one unsharded run of CONFIG in DIR.
run_whole() {
  mkdir -p -- "$3"
  cp -- "$2" "$3/config.txt"
  (cd -- "$3" && "$1/netsweep" </dev/null >console.txt)
}

# same_rows WHOLE MERGED: the two results files hold the same rows, the Time column aside.
same_rows() {
  diff <(sed -E 's/;[^;]*$//' "$1") <(sed -E 's/;[^;]*$//' "$2")
}
