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
# paths (give the manifest absolute paths), and tiffnorm-batch must be on the nodes' PATH.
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
  exec tiffnorm-batch run "$manifest" --jobs "${SLURM_CPUS_PER_TASK:-1}" \
    --shard "$SLURM_ARRAY_TASK_ID/${TIFFNORM_SHARDS:-$SLURM_ARRAY_TASK_COUNT}"
fi

shift
per_task=${DOCUMENTS_PER_TASK:-200}
documents=$(grep -c -v -e '^#' -e '^$' "$manifest" || true)
((documents > 0)) || { echo "tiffnorm-array.sh: $manifest lists no documents" >&2; exit 2; }
max_tasks=$(scontrol show config | awk '$1 == "MaxArraySize" { print $3 }')
tasks=$(((documents + per_task - 1) / per_task))
((tasks <= ${max_tasks:-1001})) || tasks=${max_tasks:-1001}
# TIFFNORM_SHARDS keeps the number of shares of this submission in the tasks' environment, so
# that a task resubmitted alone (sbatch --array=K --export=ALL,TIFFNORM_SHARDS=N) takes the same
# share.
exec sbatch --parsable --array="0-$((tasks - 1))" --export="ALL,TIFFNORM_SHARDS=$tasks" "$@" \
  "$0" "$manifest"
