#!/usr/bin/env bash
# Runs examples/cluster/submit.sh on a single-node Slurm that this test starts for itself (its
# own munged, slurmctld and slurmd, configuration, state folders and ports on localhost) and
# stops again. A sweep of three shards is submitted with shard 1 made to fail: the merge job
# must be cancelled rather than wait for ever. Submitting shard 1 alone again with --resume
# then completes the run, and the merged file must equal one whole run (the Time column aside).
# usage: slurm_test.sh EXAMPLES_DIR BIN_DIR
# Exit status 77: skipped, where Slurm is not installed or cannot run here.
set -euo pipefail
# shellcheck source=SCRIPTDIR/sweep_fixture.sh
source "$(dirname "${BASH_SOURCE[0]}")/sweep_fixture.sh"
examples="$1"
bin_dir="$2"
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }

PATH="$PATH:/usr/sbin:/sbin"
for program in munged munge slurmctld slurmd sbatch squeue scontrol; do
  command -v "$program" >/dev/null \
    || skip "$program is not installed (tools/install-deps slurm installs Slurm and munge)"
done
# slurmd starts the jobs as their user, which needs root.
[ "$(id -u)" -eq 0 ] || skip "the test's slurmd must run as root to start jobs"

work="$(mktemp -d "${TMPDIR:-/tmp}/netsweep-slurm.XXXXXX")"
chmod 755 "$work"  # munged wants the folders of its socket searchable by all
daemon_pids=()
stop_cluster() {
  local pid round
  # Jobs first, while slurmd can still end them; then the daemons, by the ids they were given.
  if [ -n "${SLURM_CONF:-}" ]; then timeout 10 scancel --quiet --user=root 2>/dev/null || true; fi
  for pid in ${daemon_pids[@]+"${daemon_pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for ((round = 0; round < 50; ++round)); do
    local alive=0
    for pid in ${daemon_pids[@]+"${daemon_pids[@]}"}; do
      if kill -0 "$pid" 2>/dev/null; then alive=1; fi
    done
    ((alive)) || break
    sleep 0.2
  done
  for pid in ${daemon_pids[@]+"${daemon_pids[@]}"}; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
}
trap stop_cluster EXIT
# show_logs: the daemons' logs, for a failure.
show_logs() {
  local log
  for log in "$work"/log/*; do
    echo "--- $log" >&2
    tail -n 30 "$log" >&2
  done
}

# wait_for SECONDS WHAT COMMAND...: polls COMMAND twice a second until it succeeds, giving
# each call at most 10 s, as a client waits that long for a daemon that does not answer.
wait_for() {
  local seconds="$1" what="$2" deadline=$((SECONDS + $1))
  shift 2
  while ((SECONDS < deadline)); do
    if timeout 10 "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  show_logs
  fail "gave up after $seconds s waiting for $what"
}

# Two free ports on localhost: nothing answers on them.
free_port() {
  local port round
  for ((round = 0; round < 100; ++round)); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
  fail "no free port found on localhost"
}
controller_port="$(free_port)"
node_port="$(free_port)"
while ((node_port == controller_port)); do node_port="$(free_port)"; done

# Slurm takes the controller and the node to be this host under its short name.
host="$(uname -n)"
host="${host%%.*}"
mkdir -p "$work/munge" "$work/state" "$work/spool" "$work/log"
chmod 700 "$work/state" "$work/spool"
head -c 1024 /dev/urandom >"$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
munged --foreground --force --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/seed" \
  --log-file="$work/log/munged.log" >>"$work/log/munged.log" 2>&1 &
daemon_pids+=($!)
wait_for 10 "munged" munge --socket="$work/munge/socket" --no-input

touch "$work/plugstack.conf"
cat >"$work/slurm.conf" <<CONF
ClusterName=netsweeptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
PlugStackConfig=$work/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
KillWait=5
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
# Only this cluster: no settings of a surrounding Slurm job or installation may leak in.
while read -r name; do
  unset "$name"
done < <(compgen -e | grep -E '^(SLURM|SBATCH|SQUEUE)_' || true)
export SLURM_CONF="$work/slurm.conf"

slurmctld -D -i -f "$SLURM_CONF" >>"$work/log/slurmctld.out" 2>&1 &
daemon_pids+=($!)
wait_for 30 "slurmctld" scontrol ping
slurmd -D -N "$host" -f "$SLURM_CONF" >>"$work/log/slurmd.out" 2>&1 &
daemon_pids+=($!)
# shellcheck disable=SC2016  # expanded by the inner shell
node_idle='[ "$(sinfo --noheader --nodes="$0" --format=%T)" = idle ]'
wait_for 30 "the node to become idle" bash -c "$node_idle" "$host"
# shellcheck disable=SC2016
queue_empty=(bash -c '[ -z "$(squeue --noheader --format=%i)" ]')

write_sweep_config "$work/base.txt"
run_whole "$bin_dir" "$work/base.txt" "$work/whole"

started="$(date +%s)"
run="$work/run"
mkdir -p "$run/shard-1/test_db.txt"  # shard 1 cannot create its results file
timeout 30 "$examples/submit.sh" --bin "$bin_dir" --max-running 2 "$work/base.txt" "$run" 3
wait_for 90 "the first submission to leave the queue" "${queue_empty[@]}"
timeout 10 scontrol show job --oneliner | grep 'JobName=netsweep-shard' \
  | grep -q 'ArrayTaskThrottle=2' \
  || fail "the array was not throttled to 2 tasks at once"
[ ! -e "$run/test_db.txt" ] || fail "a merged file although shard 1 failed"
grep -q "cannot create test_db.txt" "$run/shard-1/errors.txt" \
  || fail "shard 1 did not fail as set up"
# The merge job, its dependency never satisfied, was cancelled, not left pending.
merge_state="$(timeout 10 scontrol show job --oneliner | grep 'JobName=netsweep-merge' \
  | grep -o 'JobState=[A-Z]* Reason=[A-Za-z]*')"
[ "$merge_state" = "JobState=CANCELLED Reason=DependencyNeverSatisfied" ] \
  || fail "the merge job ended as \"$merge_state\", not cancelled"

rmdir "$run/shard-1/test_db.txt"
timeout 30 "$examples/submit.sh" --bin "$bin_dir" --resume --shards 1 "$work/base.txt" "$run" 3
wait_for 90 "the resubmitted shard and the merge to leave the queue" "${queue_empty[@]}"
if [ ! -f "$run/test_db.txt" ]; then
  cat "$run"/slurm-*.out >&2 || true
  show_logs
  fail "no merged file after the resubmitted shard"
fi
same_rows "$work/whole/test_db.txt" "$run/test_db.txt" \
  || fail "the merged shards differ from the whole run"
grep -q "cannot create test_db.txt" "$run/shard-1/errors.1.txt" \
  || fail "shard 1's failed attempt was not kept as errors.1.txt"
grep -q "^Threads 1$" "$run/shard-1/config.txt" || fail "the shard's Threads is not its --cpus"
rows="$(($(wc -l <"$run/test_db.txt") - 1))"
echo "Slurm: merged $rows rows of 3 shards equal the whole run, after resubmitting a failed" \
  "shard, in $(($(date +%s) - started)) s"
