#!/usr/bin/env bash
# Converts every file of the repository's corpus (tests/corpus) to Group 4 in colour mode 0 at
# 300 dpi (`tiffnorm in out x x 0 300`) and validates each result with checkit_tiff, an archive
# validator, under its TIFF 6 "complete" configuration (example_configs/cit_tiff6_complete.cfg).
# checkit_tiff is built from its public source first. Not part of `make test` or CI: it
# clones a repository from the network.
#
#   scripts/checkit-tiff-corpus.sh [TIFFNORM] [WORK-FOLDER]
#
# TIFFNORM defaults to build/tiffnorm, WORK-FOLDER to build-checkit; the results go to
# WORK-FOLDER/results, one log per corpus file, and the summary (every rule that fails, with
# the files it fails) to standard output and WORK-FOLDER/results/summary.txt. CHECKIT_SOURCE
# names a clone of checkit_tiff to build instead of cloning it; CHECKIT_COMMIT the commit
# (default: the last one with source of the GitHub repository, which has since moved to
# https://git.fsfe.org/art1pirat/checkit_tiff).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
tiffnorm=$(realpath "${1:-$repo/build/tiffnorm}")
work=$(mkdir -p "${2:-$repo/build-checkit}" && cd "${2:-$repo/build-checkit}" && pwd)
commit=${CHECKIT_COMMIT:-2df702d33428ef955dbe8ef80075f021789919c1}
sudo=$([ "$(id -u)" = 0 ] || echo sudo)
[ -x "$tiffnorm" ] || { echo "no tiffnorm executable at $tiffnorm" >&2; exit 2; }

# What checkit_tiff's build needs: cmake, a C compiler and PCRE 1.
missing=""
for package in gcc make cmake git libpcre3-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "Installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi

checkit=$work/checkit_tiff/build/checkit_tiff
source=$work/checkit_tiff/src
if [ ! -x "$checkit" ]; then
  echo "== Building checkit_tiff $commit in $work/checkit_tiff"
  rm -rf "$work/checkit_tiff"
  git clone -q "${CHECKIT_SOURCE:-https://github.com/SLUB-digitalpreservation/checkit_tiff}" \
    "$source"
  git -C "$source" checkout -q "$commit"
  cmake -S "$source/src" -B "$work/checkit_tiff/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="-O2 -w" >"$work/checkit_tiff/build.log" 2>&1
  cmake --build "$work/checkit_tiff/build" --target checkit_tiff -j "${JOBS:-2}" \
    >>"$work/checkit_tiff/build.log" 2>&1
fi
config=$source/example_configs/cit_tiff6_complete.cfg

results=$work/results
rm -rf "$results"
mkdir -p "$results"
failures=$results/failures.txt
: >"$failures"
valid=0
invalid=0
notConverted=0
for input in "$repo"/tests/corpus/*; do
  name=$(basename "$input")
  case "$name" in *.md) continue ;; esac
  result=$results/$name.g4.tif
  if ! "$tiffnorm" "$input" "$result" x x 0 300 >"$results/$name.tiffnorm.log" 2>&1 ||
    [ ! -s "$result" ]; then
    # A refused input (no TIFF, damaged data) has no result to validate.
    notConverted=$((notConverted + 1))
    echo "not converted: $name (exit status and reason in $name.tiffnorm.log)"
    rm -f "$result"
    continue
  fi
  if "$checkit" -q "$config" "$result" >"$results/$name.checkit.log" 2>&1; then
    valid=$((valid + 1))
  else
    invalid=$((invalid + 1))
    # One line per failed rule: the rule's words, then the file.
    grep -a '^(EE)' "$results/$name.checkit.log" | grep -av 'Found [0-9]* error\|is not valid' |
      tr '\t' ' ' | sed -e 's/^(EE) *//' -e 's/(lineno: [-0-9]*)//' -e 's/ *$//' |
      sed "s|\$|\t$name|" >>"$failures"
  fi
done

{
  echo "checkit_tiff $commit, cit_tiff6_complete.cfg, on the Group 4 results of tests/corpus"
  echo "valid: $valid, not valid: $invalid, not converted: $notConverted"
  if [ -s "$failures" ]; then
    echo
    echo "Rules that fail, with the files they fail:"
    cut -f1 "$failures" | sort | uniq -c | sort -rn | while read -r count rule; do
      echo "  $count x $rule"
      grep -aF "$rule"$'\t' "$failures" | cut -f2 | sed 's/^/      /'
    done
  fi
} | tee "$results/summary.txt"
