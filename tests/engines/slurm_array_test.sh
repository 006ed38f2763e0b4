#!/usr/bin/env bash
# Runs doc/batch.md's Slurm recipes on a real one-node Slurm cluster started by the test from
# Debian's slurm-wlm and munge: munged, slurmctld and slurmd in the background as children of
# this script, with a minimal slurm.conf, a munge key, state and logs in a private folder, on
# free ports. The array converts about twenty documents, one of them a broken scan. First the
# recipe of a source folder after `make demo` (the programs in build/, not on the PATH): the
# task converting the longest document is cancelled (scancel) while it converts it; the report
# then shows that document killed. Then the recipe of an installed package (the build
# installed under a prefix whose bin/ is on the PATH), run until the broken scan has failed
# its two tries: its task exits 75 while a retry may help, and 0 once only the broken scan,
# failed for good, is left; a further submission does not try it again. Every daemon is
# stopped by its process id on every way out.
#
# Usage: slurm_array_test.sh BIN_DIR MAKE_DOCUMENTS SOURCE_DIR
#   exits 77 (skipped) where Slurm or munge cannot be installed.
source "$(dirname "$0")/engine_lib.sh"

BIN=${1:?usage: slurm_array_test.sh BIN_DIR MAKE_DOCUMENTS SOURCE_DIR}
MAKE_DOCUMENTS=${2:?} SOURCE_DIR=${3:?}
[[ -x $BIN/tiffnorm-batch ]] || fail "$BIN/tiffnorm-batch is missing"
# The PATH of an operator after `make demo`: without the build's programs.
! command -v tiffnorm-batch > /dev/null || fail "tiffnorm-batch is on the PATH already: $PATH"
batch() { "$BIN/tiffnorm-batch" "$@"; }

make_work_folder
[[ $(id -u) == 0 ]] || skip "starts Slurm's daemons as root; run it as root"
require_packages munged:munge slurmctld:slurmctld slurmd:slurmd sbatch:slurm-client

# start_cluster: munged, slurmctld and slurmd on this machine, one node "engine-node" with
# every core, the configuration in $SLURM_CONF for the Slurm commands.
start_cluster() {
  local dir=$WORK/slurm
  # munged wants its socket's folders searchable by all, its key private.
  chmod 711 "$WORK"
  mkdir -m 755 "$WORK/munge-socket"
  mkdir -m 700 "$WORK/munge" "$dir" "$dir/state" "$dir/spool"
  head -c 1024 /dev/urandom > "$WORK/munge/munge.key"
  chmod 400 "$WORK/munge/munge.key"
  local socket=$WORK/munge-socket/munge.socket
  start_daemon munged munged --foreground --socket="$socket" --key-file="$WORK/munge/munge.key" \
    --pid-file="$WORK/munge/munged.pid" --log-file="$WORK/munge/munged.log" \
    --seed-file="$WORK/munge/munged.seed"
  wait_for 20 "munged" test -S "$socket"

  local ctld_port slurmd_port
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  export SLURM_CONF=$dir/slurm.conf
  cat > "$SLURM_CONF" <<EOF
ClusterName=tiffnorm-engine-test
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
KillWait=5
NodeName=engine-node NodeHostname=$(hostname) NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=main Nodes=engine-node Default=YES MaxTime=INFINITE State=UP
EOF
  start_daemon slurmctld slurmctld -D -c -f "$SLURM_CONF"
  start_daemon slurmd slurmd -D -f "$SLURM_CONF" -N engine-node
  # Registered last, so run first on exit: no job outlives the daemons.
  at_exit "cancel_all_jobs"
  wait_for 60 "the node to be idle" node_idle
}

node_idle() { [[ $(sinfo -h -n engine-node -o %T) == idle ]]; }

cancel_all_jobs() {
  [[ -n $(squeue -h -o %i 2> /dev/null) ]] || return 0
  scancel --full --user="$(id -un)"
  wait_for 60 "the jobs to end" no_jobs || true
}

no_jobs() { [[ -z $(squeue -h -o %i) ]]; }

# converting PATH_END: prints the process id of a tiffnorm converting the document whose path
# ends in PATH_END (without a process per candidate: this polls).
converting() {
  local cmdline args
  for cmdline in /proc/[0-9]*/cmdline; do
    mapfile -d '' args 2> /dev/null < "$cmdline" || continue
    [[ ${#args[@]} -ge 3 && ${args[0]} == *tiffnorm && ${args[1]} == *"/$1" ]] || continue
    cmdline=${cmdline#/proc/}
    echo "${cmdline%/cmdline}"
    return 0
  done
  return 1
}

start_cluster

# task_exits ARRAY: the exit statuses of the array's tasks as Slurm recorded them, one a line.
task_exits() {
  scontrol -o show job "$1" | grep -o 'ExitCode=[0-9]*' | cut -d= -f2
}

cd "$WORK"
# A source folder after `make demo`: the examples, and the programs in build/.
cp -r "$SOURCE_DIR/examples" examples
ln -s "$BIN" build
make_batch 18 invoices/long.tif
documents=20
# Five documents a task: four tasks of which each converts a handful.
export DOCUMENTS_PER_TASK=5

# The first submission; the task converting the long document is cancelled while it does.
bash -c "$(recipe slurm-demo)" > submit.out 2>&1 || fail "the recipe: $(cat submit.out)"
array=$(tail -n 1 submit.out)
[[ $array =~ ^[0-9]+$ ]] || fail "no job id from the recipe: $(cat submit.out)"
task=""
for ((i = 0; i < 1500; i++)); do
  if pid=$(converting inbox/invoices/long.tif); then
    # The array task it belongs to, as ARRAY_TASK for scancel.
    task=$(tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null |
      awk -F= '$1 == "SLURM_ARRAY_JOB_ID" { j = $2 } $1 == "SLURM_ARRAY_TASK_ID" { t = $2 }
               END { if (j != "" && t != "") print j "_" t }') || true
    [[ -z $task ]] || break
  fi
  sleep 0.2
done
[[ -n $task ]] || fail "saw no task of the array convert the long document"
scancel "$task"
wait_for 300 "the first array to end" no_jobs
batch report batch.tsv --json > report.json && fail "report exits 0 after a cancelled task"
expect_report report.json documents=$documents
state=$(state_of inbox/invoices/long.tif batch.tsv)
[[ -n $state ]] || fail "the cancelled conversion left no state"
grep -q -x outcome=killed "$state" || fail "the cancelled conversion: $(cat "$state")"
grep -q '"outcome":"killed"' report.json || fail "the report has no killed document: $(cat report.json)"
# The cancelled run released its locks and left no result or temporary file of the document.
locks=(batch.tsv.state/*.lock)
[[ ! -e ${locks[0]} ]] || fail "locks left after the cancel: ${locks[*]}"
[[ ! -e out/invoices/long.tif ]] || fail "the cancelled conversion left its result"
[[ -z $(find out -type f ! -name '*.tif') ]] || fail "files left in out: $(find out -type f ! -name '*.tif')"
outputs=(tiffnorm-"$array"_*.out)
[[ ${#outputs[@]} -ge 2 ]] || fail "the array had ${#outputs[@]} task(s), not several"

# The package's recipe: the build installed under a prefix, its bin/ on the PATH, the recipe's
# /usr/ that prefix. Submitted until the broken scan has failed twice; each array's tasks exit
# 75 while the broken scan may be tried again, then all 0.
cmake --install "$BIN" --prefix "$WORK/usr" > install.out 2>&1 || fail "install: $(cat install.out)"
installed_recipe=$(recipe slurm | sed "s|/usr/share/doc/|$WORK/usr/share/doc/|g")
broken_state() { state_of inbox/invoices/broken.tif batch.tsv; }
for submission in 2 3 4; do
  PATH="$WORK/usr/bin:$PATH" bash -c "$installed_recipe" > submit.out 2>&1 ||
    fail "the installed recipe: $(cat submit.out)"
  array=$(tail -n 1 submit.out)
  wait_for 300 "array $submission to end" no_jobs
  failures=$(sed -n 's/^input_failures=//p' "$(broken_state)")
  exits=$(task_exits "$array" | sort -u | tr '\n' ' ')
  if ((failures < 2)); then
    [[ $exits == *75* ]] || fail "no task exited 75 with the broken scan tried $failures time(s): $exits"
  else
    [[ $exits == "0 " ]] || fail "tasks exited $exits with only the broken scan, failed for good, left"
    break
  fi
done
((failures == 2)) || fail "the broken scan failed $failures time(s) after $submission submissions"
batch report batch.tsv --json > report.json && fail "report exits 0 with a broken scan"
expect_report report.json documents=$documents done=$((documents - 1)) input=1 environment=0 \
  killed=0 not_run=0 pages=$PAGES
grep -q '"input":"[^"]*inbox/invoices/broken.tif","result":"[^"]*","outcome":"input","exit":1,"reason":"[^"]*","for_good":true' report.json ||
  fail "the broken scan is not the one document failed for good: $(cat report.json)"

# Once more: nothing is tried again, every task exits 0, and no run left anything behind.
cp "$(broken_state)" broken.state.before
PATH="$WORK/usr/bin:$PATH" bash -c "$installed_recipe" > submit.out 2>&1 ||
  fail "the installed recipe, last time: $(cat submit.out)"
array=$(tail -n 1 submit.out)
wait_for 300 "the last array to end" no_jobs
cmp -s broken.state.before "$(broken_state)" || fail "the broken scan was tried again"
[[ $(task_exits "$array" | sort -u) == 0 ]] || fail "tasks exited $(task_exits "$array")"
grep -q -x 'skipped as failed for good: 1' tiffnorm-"$array"_*.out ||
  fail "no task passed over the broken scan: $(cat tiffnorm-"$array"_*.out)"
leftovers=$(find out batch.tsv.state -name '.tiffnorm-*' -o -name '*.tmp.*' -o -name '*.lock')
[[ -z $leftovers ]] || fail "left behind: $leftovers"
echo "PASSED: $documents documents over Slurm arrays, one task cancelled, the broken scan given up"
