#!/bin/bash
# Converts the documents of a tiffnorm-batch manifest as a Slurm job array, one share of the
# manifest per array task.
#
#   examples/slurm/tiffnorm-array.sh MANIFEST
#
# Run it (not through sbatch): it counts the documents of the manifest and submits itself as an
# array of about one task per DOCUMENTS_PER_TASK documents (default 200, so that no task is
# over in seconds), at most the cluster's MaxArraySize tasks. Each task runs
#   tiffnorm-batch run MANIFEST --jobs $SLURM_CPUS_PER_TASK --shard $SLURM_ARRAY_TASK_ID/N
# where N is the number of tasks submitted ($SLURM_ARRAY_TASK_COUNT for the whole array).
# Run it again to finish a batch after cancelled, killed or failed tasks: every task skips the
# documents that are done, so only the rest are converted. `tiffnorm-batch report MANIFEST`
# tells what is done and what failed and why.
#
# The manifest, the inputs and the results must be on storage every node sees at the same
# paths (give the manifest absolute paths). The tiffnorm-batch the tasks run is found when the
# array is submitted: $TIFFNORM_BATCH when set, else the one on the PATH (an installed
# package), else the one `make demo` built beside these examples (build/ of the source
# folder); the tasks run it by that absolute path, so the nodes must see it there too.
# A task exits as tiffnorm-batch run does: 0 when nothing is left that a retry could finish,
# 75 (EX_TEMPFAIL) when something is, so Slurm shows FAILED only the tasks worth running again.
# Options below (the #SBATCH lines) or on the command line, passed on to sbatch:
#   examples/slurm/tiffnorm-array.sh MANIFEST --partition=batch --time=02:00:00
#SBATCH --job-name=tiffnorm
#SBATCH --cpus-per-task=2
#SBATCH --output=tiffnorm-%A_%a.out
set -euo pipefail

manifest=${1:?usage: tiffnorm-array.sh MANIFEST [SBATCH_OPTION...]}

if [[ -n ${SLURM_ARRAY_TASK_ID:-} ]]; then
  # One task of the array. exec: the signals Slurm sends on scancel or at the time limit reach
  # tiffnorm-batch itself, which passes them to its conversions and records them as killed.
  batch=${TIFFNORM_BATCH:-tiffnorm-batch}
  if ! command -v "$batch" > /dev/null; then
    echo "tiffnorm-array.sh: $batch cannot be run on $(hostname): install tiffnorm on every node," \
      "or put the build on storage the nodes see at the same path" >&2
    exit 2
  fi
  exec "$batch" run "$manifest" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/${TIFFNORM_SHARDS:-$SLURM_ARRAY_TASK_COUNT}"
fi

shift
# The tiffnorm-batch of the tasks, by its absolute path: Slurm runs a copy of this script, so a
# task cannot look beside it.
here=$(dirname "$0")
batch=${TIFFNORM_BATCH:-$(command -v tiffnorm-batch || true)}
for built in "$here/../../build/tiffnorm-batch" "$(dirname "$(realpath "$0")")/../../build/tiffnorm-batch"; do
  [[ -n $batch ]] && break
  [[ -x $built ]] && batch=$built
done
if [[ -z $batch || ! -x $(command -v "$batch" || true) ]]; then
  echo "tiffnorm-array.sh: cannot find tiffnorm-batch: install tiffnorm (the .deb or" \
    "cmake --install), run \`make demo\` in the source folder this script is in, or set" \
    "TIFFNORM_BATCH to its path" >&2
  exit 2
fi
batch=$(realpath "$(command -v "$batch")")
per_task=${DOCUMENTS_PER_TASK:-200}
documents=$(grep -c -v -e '^#' -e '^$' "$manifest" || true)
((documents > 0)) || { echo "tiffnorm-array.sh: $manifest lists no documents" >&2; exit 2; }
max_tasks=$(scontrol show config | awk '$1 == "MaxArraySize" { print $3 }')
tasks=$(((documents + per_task - 1) / per_task))
((tasks <= ${max_tasks:-1001})) || tasks=${max_tasks:-1001}
# TIFFNORM_SHARDS keeps the number of shares of this submission in the tasks' environment, so
# that a task resubmitted alone (sbatch --array=K --export=ALL,TIFFNORM_SHARDS=N) takes the same
# share.
exec sbatch --parsable --array="0-$((tasks - 1))" \
  --export="ALL,TIFFNORM_SHARDS=$tasks,TIFFNORM_BATCH=$batch" "$@" "$0" "$manifest"
