#!/usr/bin/env bash
# Runs doc/batch.md's GNU parallel recipes as written: a batch in shards, of which the one holding
# a broken scan exits 75 (a retry may help); --retry-failed runs that shard alone again, the
# scan fails its second try and is failed for good, and the shard exits 0; --retry-failed then
# runs nothing. With the scan replaced, the shards again convert it alone and leave every
# document done. A lock left by a lost host is named by report and taken over by the takeover
# recipe. MODE one-machine runs the shards on this machine; MODE ssh
# runs them over --sshlogin on two hosts, node1 and node2: an sshd started by the test on
# 127.0.0.2 and 127.0.0.3, logged into with a key made by the test, the folders shared as on
# shared storage.
#
# Usage: gnu_parallel_test.sh BIN_DIR MAKE_DOCUMENTS SOURCE_DIR one-machine|ssh
#   BIN_DIR holds tiffnorm and tiffnorm-batch; exits 77 (skipped) where the engine cannot be had.
source "$(dirname "$0")/engine_lib.sh"

BIN=${1:?usage: gnu_parallel_test.sh BIN_DIR MAKE_DOCUMENTS SOURCE_DIR MODE}
MAKE_DOCUMENTS=${2:?} SOURCE_DIR=${3:?} MODE=${4:?}
[[ -x $BIN/tiffnorm-batch ]] || fail "$BIN/tiffnorm-batch is missing"
export PATH="$BIN:$PATH"

make_work_folder
if [[ $MODE == ssh ]]; then
  [[ $(id -u) == 0 ]] || skip "starts sshd and logs in to it as root; run it as root"
  require_packages parallel:parallel /usr/sbin/sshd:openssh-server ssh:openssh-client \
    ssh-keygen:openssh-client
else
  require_packages parallel:parallel
fi

# start_ssh_hosts: node1 and node2, one sshd listening on 127.0.0.2 and 127.0.0.3, reached
# with the ssh configuration GNU parallel is given in PARALLEL_SSH. The sessions' PATH finds
# the executables under test.
start_ssh_hosts() {
  local dir=$WORK/ssh port
  mkdir -m 700 "$dir"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  port=$(free_port)
  cat > "$dir/sshd_config" <<EOF
ListenAddress 127.0.0.2:$port
ListenAddress 127.0.0.3:$port
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv PATH=$BIN:/usr/local/bin:/usr/bin:/bin
EOF
  cat > "$dir/config" <<EOF
Host node1
  HostName 127.0.0.2
Host node2
  HostName 127.0.0.3
Host *
  Port $port
  User $(id -un)
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking accept-new
  BatchMode yes
  LogLevel ERROR
EOF
  # sshd's privilege separation folder, made by its service on an installed system.
  if [[ ! -d /run/sshd ]]; then
    mkdir -m 755 /run/sshd
    at_exit "rmdir /run/sshd"
  fi
  start_daemon sshd /usr/sbin/sshd -D -e -f "$dir/sshd_config"
  export PARALLEL_SSH="ssh -F $dir/config"
  wait_for 30 "sshd on node1" $PARALLEL_SSH node1 true
  wait_for 30 "sshd on node2" $PARALLEL_SSH node2 true
}

# joblog_column NAME: one column of the job log, without its header line.
joblog_column() {
  awk -F'\t' -v name="$1" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == name) c = i; next } { print $c }' \
    "$WORK/batch.joblog"
}

[[ $MODE == ssh ]] && start_ssh_hosts
case $MODE in
  one-machine) shards=parallel-one-machine retry=parallel-retry ;;
  ssh) shards=parallel-ssh retry=parallel-ssh-retry ;;
  *) fail "unknown mode $MODE" ;;
esac

cd "$WORK"
make_batch 13
documents=14

# The shards: the one holding the broken scan exits 75, and GNU parallel's status counts it.
status=0
bash -c "$(recipe "$shards")" > shards.out 2>&1 || status=$?
[[ $status == 1 ]] || fail "the shards recipe ended with $status, not 1 (one failed shard): $(cat shards.out)"
shard_jobs=$(joblog_column Exitval | wc -l)
[[ $shard_jobs -ge 2 ]] || fail "the job log holds $shard_jobs jobs"
[[ $(joblog_column Exitval | grep -v -x 0) == 75 ]] ||
  fail "not exactly one shard exited 75 in the job log: $(cat batch.joblog)"
failed_command=$(paste <(joblog_column Exitval) <(joblog_column Command) | awk -F'\t' '$1 != 0 { print $2 }')
if [[ $MODE == ssh ]]; then
  for host in node1 node2; do
    joblog_column Host | grep -q -x "$host" || fail "no shard ran on $host: $(cat batch.joblog)"
  done
fi
tiffnorm-batch report batch.tsv --json > report.json && fail "report exits 0 with a failed document"
expect_report report.json documents=$documents done=$((documents - 1)) input=1 environment=0 \
  killed=0 not_run=0
grep -q '"input":"[^"]*inbox/invoices/broken.tif"' report.json ||
  fail "the report does not name the broken scan: $(cat report.json)"

# --retry-failed runs the failed shard alone again: the broken scan fails its second try, is
# failed for good, and the shard exits 0, since no retry can help it.
touch -d '2000-01-01' batch.tsv.state/*.state
# (The recipe ends with report, whose status is 1 while a document is not done.)
status=0
bash -c "$(recipe "$retry")" > retry.out 2>&1 || status=$?
[[ $status == 1 ]] || fail "the retry recipe ended with $status: $(cat retry.out)"
[[ $(joblog_column Command | wc -l) == $((shard_jobs + 1)) ]] ||
  fail "--retry-failed did not run exactly one job: $(cat batch.joblog)"
[[ $(joblog_column Command | tail -n 1) == "$failed_command" &&
  $(joblog_column Exitval | tail -n 1) == 0 ]] || fail "the retried job: $(cat batch.joblog)"
broken_state=$(state_of inbox/invoices/broken.tif batch.tsv)
rewritten=$(find batch.tsv.state -type f -name '*.state' -newer batch.tsv)
[[ $rewritten == "$broken_state" ]] ||
  fail "the retry rewrote the states of [$rewritten], not only the broken scan's"
grep -q -x input_failures=2 "$broken_state" || fail "the broken scan's state: $(cat "$broken_state")"
tiffnorm-batch report batch.tsv --json > report.json && fail "report exits 0 with a broken scan"
grep -q '"input":"[^"]*inbox/invoices/broken.tif",.*"for_good":true' report.json ||
  fail "the broken scan is not failed for good: $(cat report.json)"

# --retry-failed again has nothing to run.
status=0
bash -c "$(recipe "$retry")" > retry.out 2>&1 || status=$?
[[ $status == 1 ]] || fail "the retry recipe again ended with $status: $(cat retry.out)"
[[ $(joblog_column Command | wc -l) == $((shard_jobs + 1)) ]] ||
  fail "--retry-failed ran a job with nothing to retry: $(cat batch.joblog)"

# The broken scan replaced by a good one; the shards again convert only it.
cp inbox/letters/doc-000.tif inbox/invoices/broken.tif
touch -d '2000-01-01' batch.tsv.state/*.state
bash -c "$(recipe "$shards")" > shards.out 2>&1 || fail "the shards once the scan is replaced: $(cat shards.out)"
rewritten=$(find batch.tsv.state -type f -name '*.state' -newer batch.tsv)
[[ $rewritten == "$broken_state" ]] ||
  fail "the shards rewrote the states of [$rewritten], not only the replaced scan's"
tiffnorm-batch report batch.tsv --json > report.json || fail "report after the retry: $(cat report.json)"
expect_report report.json documents=$documents done=$documents input=0 killed=0 \
  pages=$((PAGES + 1))
for input in $(cut -f1 documents.txt) "$WORK/inbox/invoices/broken.tif"; do
  result=$WORK/out/${input#"$WORK/inbox/"}
  [[ -s $result ]] || fail "no result $result"
done

# A host lost while it converted a document: its lock stays, refreshed two hours ago, and the
# document has no state. report names the lock; the takeover recipe converts the document.
lost_state=$(state_of inbox/letters/doc-000.tif batch.tsv)
[[ -n $lost_state ]] || fail "no state of inbox/letters/doc-000.tif"
lost_lock=${lost_state%.state}.lock
rm "$lost_state"
printf 'lost-node 4242 %s\n%s\t%s\n' "$(($(date +%s) - 7200))" "$WORK/inbox/letters/doc-000.tif" \
  "$WORK/out/letters/doc-000.tif" > "$lost_lock"
touch -d '2 hours ago' "$lost_lock"
tiffnorm-batch report batch.tsv > report.txt && fail "report exits 0 with a document locked"
grep -q 'lost-node' report.txt || fail "report does not name the lost host's lock: $(cat report.txt)"
bash -c "$(recipe takeover)" > takeover.out 2>&1 || fail "the takeover recipe: $(cat takeover.out)"
[[ ! -e $lost_lock ]] || fail "the lost host's lock is still there: $(cat "$lost_lock")"
tiffnorm-batch report batch.tsv --json > report.json || fail "report after the takeover: $(cat report.json)"
expect_report report.json documents=$documents done=$documents input=0 killed=0

echo "PASSED: $documents documents in $shard_jobs shards ($MODE), one retried, a broken scan given up, a lost host's lock taken over"
