# Shared by the engine tests (sourced, not run): a private work folder removed on exit, the
# packages an engine needs installed with apt-get where missing, the recipes of doc/batch.md, the
# documents of a batch, and checks of the batch report. A test that cannot have its engine
# exits with SKIP (CTest's SKIP_RETURN_CODE) after saying why.
set -euo pipefail
export LC_ALL=C

SKIP=77
# Commands run at exit, last registered first: daemons stopped, the work folder removed.
CLEANUPS=()

on_exit() {
  local status=$? i
  trap - EXIT
  for ((i = ${#CLEANUPS[@]} - 1; i >= 0; i--)); do eval "${CLEANUPS[i]}" || true; done
  exit "$status"
}
trap on_exit EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

at_exit() { CLEANUPS+=("$1"); }

skip() {
  echo "SKIPPED: $*"
  exit "$SKIP"
}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# make_work_folder: WORK, a fresh folder under $TMPDIR that is removed on exit (kept, for a
# look at the daemons' logs, when KEEP_WORK is set).
make_work_folder() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/tiffnorm-engine.XXXXXX")
  if [[ -n ${KEEP_WORK:-} ]]; then
    at_exit "echo 'Kept $WORK'"
  else
    at_exit "rm -rf '$WORK'"
  fi
}

# require_packages PROGRAM:PACKAGE...: installs with apt-get the packages whose programs are
# missing; skips the test where that cannot be done (not root, no apt-get, no network).
require_packages() {
  local pair missing=()
  for pair in "$@"; do
    command -v "${pair%%:*}" > /dev/null 2>&1 || missing+=("${pair#*:}")
  done
  ((${#missing[@]})) || return 0
  [[ $(id -u) == 0 ]] || skip "needs ${missing[*]}; install them, or run the test as root to have it install them"
  command -v apt-get > /dev/null || skip "needs ${missing[*]} and finds no apt-get to install them"
  echo "Installing ${missing[*]} with apt-get..."
  # Engine tests that run at once install one after the other: apt-get does not wait for the
  # lock of its download folder.
  local apt=(flock /var/cache/apt apt-get -qq -o DPkg::Lock::Timeout=600)
  export DEBIAN_FRONTEND=noninteractive
  if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" > "$WORK/apt.log" 2>&1; then
    # A machine that has never fetched the package lists.
    if ! "${apt[@]}" update > "$WORK/apt.log" 2>&1 ||
      ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" > "$WORK/apt.log" 2>&1; then
      skip "could not install ${missing[*]} with apt-get: $(tail -n 1 "$WORK/apt.log")"
    fi
  fi
  for pair in "$@"; do
    command -v "${pair%%:*}" > /dev/null 2>&1 || skip "${pair#*:} installed without ${pair%%:*}"
  done
}

# recipe NAME: the body of the fenced block opened by "```sh NAME" in doc/batch.md.
recipe() {
  local text
  text=$(awk -v open="\`\`\`sh $1" '$0 == open { inside = 1; next } inside && /^```/ { exit } inside' \
    "$SOURCE_DIR/doc/batch.md")
  [[ -n $text ]] || fail "doc/batch.md has no \`\`\`sh $1 block"
  printf '%s\n' "$text"
}

# make_batch COUNT [LONG]: $WORK/inbox with COUNT documents of make_documents (and its long
# one at inbox/LONG) and one corrupt one, inbox/invoices/broken.tif (a TIFF header whose first
# directory lies past the end); PAGES, the pages of the good ones.
make_batch() {
  "$MAKE_DOCUMENTS" "$WORK/inbox" "$1" ${2:+"$WORK/inbox/$2"} > "$WORK/documents.txt"
  printf 'II*\0\377\377\0\0' > "$WORK/inbox/invoices/broken.tif"
  PAGES=$(awk -F'\t' '{ n += $2 } END { print n }' "$WORK/documents.txt")
}

# json_field NAME FILE: the number of a top-level field of a report --json.
json_field() {
  grep -o "\"$1\":[0-9.]*" "$2" | head -n 1 | cut -d: -f2
}

# expect_report FILE done=N input=N ...: every named count of the report --json in FILE is N.
expect_report() {
  local file=$1 pair value
  shift
  for pair in "$@"; do
    value=$(json_field "${pair%%=*}" "$file")
    [[ $value == "${pair#*=}" ]] || fail "report: ${pair%%=*} is '$value', not ${pair#*=}: $(cat "$file")"
  done
}

# state_of PATH_END MANIFEST: the state file of the document whose input path ends in
# PATH_END (the manifest may hold the path relative or absolute).
state_of() {
  grep -l -x -e "input=.*/$1" -e "input=$1" "$2".state/*.state 2> /dev/null | head -n 1
}

# free_port: a TCP port of the loopback interface that nothing listens on now.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null || { echo "$port"; return; }
  done
  fail "found no free TCP port"
}

# start_daemon NAME COMMAND...: runs a daemon that stays in the foreground as a child of this
# shell, its output in $WORK/NAME.out, and stops it by its process id on exit.
start_daemon() {
  local name=$1
  shift
  "$@" > "$WORK/$name.out" 2>&1 &
  local pid=$!
  at_exit "stop_daemon $name $pid"
}

# running PID: the process exists and has not ended (a child that ended stays a zombie until
# it is reaped).
running() {
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# stop_daemon NAME PID: SIGTERM, then SIGKILL after ten seconds; reaps it.
stop_daemon() {
  local name=$1 pid=$2
  if running "$pid"; then
    kill -TERM "$pid" 2> /dev/null || true
    for _ in $(seq 100); do
      running "$pid" || break
      sleep 0.1
    done
    if running "$pid"; then
      echo "$name (pid $pid) ignored SIGTERM: killing it" >&2
      kill -KILL "$pid" 2> /dev/null || true
    fi
  fi
  wait "$pid" 2> /dev/null || true
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND every 0.2 s until it succeeds.
wait_for() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 5; i++)); do
    "$@" > /dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "waited $seconds s for $what"
}
