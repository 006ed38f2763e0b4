#!/usr/bin/env bash
# Times tiffnorm, as a whole process, against the commands a user would otherwise script
# around ImageMagick's convert, libvips' vips, libtiff's tools and cp, on inputs drawn by
# make_bench_inputs. Each comparison runs its commands in turn, in rotating order, several
# times over, and records each run's seconds, exit code, peak memory and minor page faults
# (from /usr/bin/time -v) in its work folder; bench/tables.py makes the tables from them: the
# median time of each command and the median of the pair-by-pair ratios, so that machine noise
# common to a pair cancels. Writes the tables to BUILD/bench/results.md and to standard output.
#
# Usage: bench/run_bench.sh BUILD_DIR [--quick]
#   BUILD_DIR  a build with -DTIFFNORM_BENCH=ON (tiffnorm, bench/make_bench_inputs and, when
#              Google Benchmark was found, bench/tiffnorm_bench)
#   --quick    pages at a quarter of the resolution and fewer repetitions: checks the script
# Environment: RUNS (default 5) repetitions of conversions, FAST_RUNS (default 21) of the
# lossless paths; CONVERT, VIPS name the tools (default /usr/bin/convert, vips).
#   LANDED       another tiffnorm executable, e.g. a Release build of an earlier commit made in
#                a `git worktree` of it (see bench/RESULTS.md); adds its rows beside tiffnorm's
#                and checks that it writes and logs the same
#   IM7          a tiffnorm executable built against ImageMagick 7 (the build folder of
#                scripts/test-imagemagick7.sh); adds its rows beside tiffnorm's and a
#                pages-at-once table of its own
#   PAGES_AT_ONCE  the MAGICK_THREAD_LIMIT values of the pages-at-once table
#                (default 1, 2, the number of cores and twice that)
#   DOC100_RUNS  repetitions of the 100-page document (default RUNS)
#   LENGTH_RUNS  repetitions of the documents of 10, 100 and 1,000 small pages (default 3)
#   ONLY, SKIP   the comparisons to time (only these; all but these), space-separated
set -euo pipefail
export LC_ALL=C
BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

BUILD=$(cd "${1:?usage: run_bench.sh BUILD_DIR [--quick]}" && pwd)
QUICK=${2:-}
RUNS=${RUNS:-5}
FAST_RUNS=${FAST_RUNS:-21}
DIVISOR=1
INPUTS=inputs
if [[ $QUICK == --quick ]]; then
  DIVISOR=4 RUNS=3 FAST_RUNS=5 INPUTS=inputs-quick CONVERT_LIMIT=${CONVERT_LIMIT:-30}
fi
CONVERT=${CONVERT:-/usr/bin/convert}
IDENTIFY=${IDENTIFY:-/usr/bin/identify}
VIPS=${VIPS:-vips}
TIFFNORM=$BUILD/tiffnorm
GENERATE=$BUILD/bench/make_bench_inputs
GBENCH=$BUILD/bench/tiffnorm_bench
IN=$BUILD/bench/$INPUTS
WORK=$BUILD/bench/work
OUT=$WORK/out
RESULTS=$BUILD/bench/results.md
R=$((300 / DIVISOR))  # the requested resolution; the inputs' 300 dpi
# The lowest plausible resolution scaled with the pages, so that the quick pages are resized
# as the real ones are; at full size the arguments are the defaults and are left out.
MINDX=$((96 / DIVISOR))
EXTRA=()
[[ $DIVISOR == 1 ]] || EXTRA=(0 50 0 "$MINDX")

for tool in "$TIFFNORM" "$GENERATE" "$CONVERT" "$IDENTIFY" /usr/bin/time; do
  [[ -x $tool ]] || { echo "run_bench.sh: $tool is missing" >&2; exit 1; }
done
for tool in "$VIPS" tiffsplit tiffinfo python3; do
  command -v "$tool" > /dev/null || { echo "run_bench.sh: $tool is missing" >&2; exit 1; }
done

# ---------------------------------------------------------------------------------------
# Inputs: made again only when missing or made at another size.

if [[ ! -f $IN/done.$DIVISOR || ! -f $IN/lightgrey_16000x8000.tif ]]; then
  rm -rf "$IN"
  mkdir -p "$IN"
  echo "Drawing the inputs (divisor $DIVISOR)..." >&2
  "$GENERATE" "$IN" "$DIVISOR"
  touch "$IN/done.$DIVISOR"
fi
mkdir -p "$WORK"

# Width and height of the first image of a file.
size_of() { "$IDENTIFY" -format '%w %h\n' "$1[0]"; }
# "WxH!" of width and height scaled by the fraction NUM/DEN, truncated as the program does.
geometry() { awk -v w="$1" -v h="$2" -v n="$3" -v d="$4" 'BEGIN { printf "%dx%d!", w * n / d, h * n / d }'; }
# Pixels per millimetre for vips' resolution options.
per_mm() { awk -v r="$1" 'BEGIN { printf "%.4f", r / 25.4 }'; }

read -r W1 H1 < <(size_of "$IN/doc1_200_g4.tif")
read -r WG6 HG6 < <(size_of "$IN/grey_600_lzw.tif")
read -r WC6 HC6 < <(size_of "$IN/colour_600_jpeg.tif")
read -r WL HL < <(size_of "$IN/letter_300.png")
D200=$((200 / DIVISOR)) D600=$((600 / DIVISOR))
GEO_BILEVEL=$(geometry "$W1" "$H1" "$R" "$D200")
GEO_GREY=$(geometry "$WG6" "$HG6" "$R" "$D600")
GEO_COLOUR=$(geometry "$WC6" "$HC6" "$R" "$D600")
# Row 3 of the paper sizes, A4: 8.3 x 11.7 inches at the requested resolution.
GEO_A4=$(awk -v r="$R" 'BEGIN { printf "%dx%d!", r * 8.3 + 1e-6, r * 11.7 + 1e-6 }')
A4W=${GEO_A4%%x*} A4H=${GEO_A4#*x} A4H=${A4H%!}
RES_MM=$(per_mm "$R")
VIPS_RES="resunit=inch,xres=$RES_MM,yres=$RES_MM"

# ---------------------------------------------------------------------------------------
# The commands compared. Each is a function that reads $IN and writes into $OUT; `mem`
# wraps a command in /usr/bin/time -v where the peak memory is wanted.

mem() { /usr/bin/time -v -a -o "$OUT/time.txt" "$@"; }

# Runs a command and prints the largest sum, in kB, of the resident memory of its process and
# its children (the program and its page workers), sampled every 0.1 s.
peak_in_all() {
  "$@" > /dev/null 2>&1 &
  local pid=$! peak=0 sum
  while kill -0 "$pid" 2> /dev/null; do
    sum=$(ps -o rss= --pid "$pid" --ppid "$pid" 2> /dev/null | awk '{ s += $1 } END { print s + 0 }')
    ((sum > peak)) && peak=$sum
    sleep 0.1
  done
  wait "$pid" || true
  echo "$peak"
}

# The bilevel bench documents by case name.
input_of() {
  case $1 in
    bilevel) echo doc1_200_g4.tif ;;
    doc10) echo doc10_200_g4.tif ;;
    doc100) echo doc100_200_g4.tif ;;
  esac
}

# tiffnorm's commands run the executable in TN, by default the one built here; the landed_*
# and oursN_* variants below run them with LANDED and with MAGICK_THREAD_LIMIT=N.
TN=$TIFFNORM
LANDED=${LANDED:-}
[[ -z $LANDED || -x $LANDED ]] || { echo "run_bench.sh: LANDED=$LANDED is missing" >&2; exit 1; }
IM7=${IM7:-}
[[ -z $IM7 || -x $IM7 ]] || { echo "run_bench.sh: IM7=$IM7 is missing" >&2; exit 1; }

ours_bilevel() { mem "$TN" "$IN/doc1_200_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}"; }
convert_bilevel() {
  mem "$CONVERT" "$IN/doc1_200_g4.tif" -resize "$GEO_BILEVEL" -density "$R" \
    -compress Group4 -type bilevel "$OUT/result.tif"
}
vips_bilevel() {
  local g=${GEO_BILEVEL%!} h v
  h=$(awk -v a="${g%x*}" -v b="$W1" 'BEGIN { printf "%.8f", a / b }')
  v=$(awk -v a="${g#*x}" -v b="$H1" 'BEGIN { printf "%.8f", a / b }')
  mem "$VIPS" resize "$IN/doc1_200_g4.tif" \
    "$OUT/result.tif[compression=ccittfax4,bitdepth=1,$VIPS_RES]" "$h" --vscale "$v"
}

ours_grey() { mem "$TN" "$IN/grey_600_lzw.tif" "$OUT/result.tif" x x 1 "$R" "${EXTRA[@]}"; }
convert_grey() {
  mem "$CONVERT" "$IN/grey_600_lzw.tif" -resize "$GEO_GREY" -density "$R" -quality 50 \
    -compress JPEG -type Grayscale -depth 8 "$OUT/result.tif"
}
vips_grey() {
  mem "$VIPS" resize "$IN/grey_600_lzw.tif" "$OUT/result.tif[compression=jpeg,Q=50,$VIPS_RES]" 0.5
}

ours_colour600() { mem "$TN" "$IN/colour_600_jpeg.tif" "$OUT/result.tif" x x 2 "$R" "${EXTRA[@]}"; }
convert_colour600() {
  mem "$CONVERT" "$IN/colour_600_jpeg.tif" -resize "$GEO_COLOUR" -density "$R" -quality 50 \
    -compress JPEG -type TrueColor -depth 8 "$OUT/result.tif"
}
vips_colour600() {
  mem "$VIPS" resize "$IN/colour_600_jpeg.tif" "$OUT/result.tif[compression=jpeg,Q=50,$VIPS_RES]" 0.5
}

# A 1200 dpi grey page, past ImageMagick's default area limit at full size.
ours_grey1200() { mem "$TN" "$IN/grey_1200_lzw.tif" "$OUT/result.tif" x x 1 "$R" "${EXTRA[@]}"; }
vips_grey1200() {
  mem "$VIPS" resize "$IN/grey_1200_lzw.tif" "$OUT/result.tif[compression=jpeg,Q=50,$VIPS_RES]" 0.25
}

ours_jpeg() { mem "$TN" "$IN/photo_300.jpg" "$OUT/result.tif" x x 2 "$R" "${EXTRA[@]}"; }
convert_jpeg() {
  "$CONVERT" "$IN/photo_300.jpg" -quality 50 -compress JPEG -type TrueColor -depth 8 \
    "$OUT/result.tif"
}
vips_jpeg() { "$VIPS" copy "$IN/photo_300.jpg" "$OUT/result.tif[compression=jpeg,Q=50]"; }

ours_paper() {
  mem "$TN" "$IN/letter_300.png" "$OUT/result.tif" x x 2 "$R" 0 50 0 "$MINDX" 0 0 3
}
convert_paper() {
  "$CONVERT" "$IN/letter_300.png" -units PixelsPerInch -density "$R" -quality 50 \
    -compress JPEG -type TrueColor -depth 8 -resize "$GEO_A4" "$OUT/result.tif"
}
vips_paper() {
  local h v
  h=$(awk -v a="$A4W" -v b="$WL" 'BEGIN { printf "%.8f", a / b }')
  v=$(awk -v a="$A4H" -v b="$HL" 'BEGIN { printf "%.8f", a / b }')
  "$VIPS" resize "$IN/letter_300.png" "$OUT/result.tif[compression=jpeg,Q=50,$VIPS_RES]" \
    "$h" --vscale "$v"
}

# convert on a whole document holds every page, and every resized page, in its pixel cache;
# past the resource policy that cache goes to disk and a run can take half an hour. A run is
# cut off after CONVERT_LIMIT seconds and reported as such. The other form a script would use
# converts page by page and joins the pages with tiffcp.
CONVERT_LIMIT=${CONVERT_LIMIT:-60}
ours_doc10() { mem "$TN" "$IN/doc10_200_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}"; }
convert_doc10() {
  mem timeout "$CONVERT_LIMIT" "$CONVERT" "$IN/doc10_200_g4.tif" -resize "$GEO_BILEVEL" \
    -density "$R" -compress Group4 -type bilevel "$OUT/result.tif"
}
convert_pages10() {
  local i pages=()
  for ((i = 0; i < 10; i++)); do
    mem "$CONVERT" "$IN/doc10_200_g4.tif[$i]" -resize "$GEO_BILEVEL" -density "$R" \
      -compress Group4 -type bilevel "$OUT/page$i.tif" || return
    pages+=("$OUT/page$i.tif")
  done
  tiffcp "${pages[@]}" "$OUT/result.tif" && rm "${pages[@]}"
}
# vips page by page, each page resized and thresholded as the bilevel page, joined by tiffcp.
vips_pages10() {
  local g=${GEO_BILEVEL%!} h v i pages=()
  h=$(awk -v a="${g%x*}" -v b="$W1" 'BEGIN { printf "%.8f", a / b }')
  v=$(awk -v a="${g#*x}" -v b="$H1" 'BEGIN { printf "%.8f", a / b }')
  for ((i = 0; i < 10; i++)); do
    mem "$VIPS" resize "$IN/doc10_200_g4.tif[page=$i]" \
      "$OUT/page$i.tif[compression=ccittfax4,bitdepth=1,$VIPS_RES]" "$h" --vscale "$v" || return
    pages+=("$OUT/page$i.tif")
  done
  tiffcp "${pages[@]}" "$OUT/result.tif" && rm "${pages[@]}"
}
ours_doc100() { mem "$TN" "$IN/doc100_200_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}"; }
convert_doc100() {
  mem timeout "$CONVERT_LIMIT" "$CONVERT" "$IN/doc100_200_g4.tif" -resize "$GEO_BILEVEL" \
    -density "$R" -compress Group4 -type bilevel "$OUT/result.tif"
}

ours_split() { "$TIFFNORM" "$IN/doc100_200_g4.tif" "$OUT/page_%d.tif" split_tiff; }
tiffsplit_split() { tiffsplit "$IN/doc100_200_g4.tif" "$OUT/page_"; }
cp_split() { cp "$IN/doc100_200_g4.tif" "$OUT/copy.tif"; }

ours_copy() { "$TIFFNORM" "$IN/doc100_300_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}"; }
tiffinfo_cp_copy() {
  tiffinfo "$IN/doc100_300_g4.tif" > /dev/null && cp "$IN/doc100_300_g4.tif" "$OUT/result.tif"
}

# Start and end of a process and nothing else: the program refusing too few arguments (after
# loading ImageMagick's libraries), and tiffinfo without a file.
ours_floor() { "$TIFFNORM" || true; }
tiffinfo_floor() { tiffinfo || true; }

ours_mixed() { mem "$TN" "$IN/mixed10.tif" "$OUT/result.tif" x x 2 "$R" "${EXTRA[@]}"; }

# A 2-bit min-is-white page of 16000 x 8000 pixels, which the program decodes with libtiff, made
# bilevel at its own 300 dpi: without a memory limit of ImageMagick's own and under 32 MiB.
ours_lightgrey() { mem "$TN" "$IN/lightgrey_16000x8000.tif" "$OUT/result.tif" x x 0 300; }
ours_lightgrey32() { MAGICK_MEMORY_LIMIT=32MiB ours_lightgrey; }

# Documents of 10, 100 and 1,000 small grey pages made bilevel at their own 10 dpi, one page at
# a time: what a page costs as the document grows (appending it, numbering the pages).
# --quick leaves out the 1,000 pages (a minute and a half a run).
LENGTHS="10 100 1000"
[[ $DIVISOR == 1 ]] || LENGTHS="10 100"
for n in $LENGTHS; do
  eval "ours_length$n() { MAGICK_THREAD_LIMIT=1 mem \"\$TN\" \"\$IN/length$n.tif\" \"\$OUT/result.tif\" x x 0 10 0 50 0 1; }"
done

# The landed build's, the ImageMagick 7 build's and the pages-at-once variants of tiffnorm's
# conversions.
PAGES_AT_ONCE=${PAGES_AT_ONCE:-$(printf '%s\n' 1 2 "$(nproc)" $(($(nproc) * 2)) | sort -nu | tr '\n' ' ')}
# The ImageMagick 7 build runs under Debian's resource policy (its own build has none), given
# as ImageMagick's environment variables, which lower limits but never raise a policy's;
# IM7_LIMITS= (empty) runs it without.
IM7_LIMITS=${IM7_LIMITS-MAGICK_MEMORY_LIMIT=256MiB MAGICK_MAP_LIMIT=512MiB MAGICK_AREA_LIMIT=128MP MAGICK_DISK_LIMIT=1GiB}
for case in bilevel grey grey1200 colour600 doc10 doc100 mixed lightgrey; do
  eval "landed_$case() { TN=\$LANDED ours_$case; }"
  eval "im7_$case() { TN=\$IM7 $IM7_LIMITS ours_$case; }"
  for n in 1 $PAGES_AT_ONCE; do
    eval "ours${n}_$case() { MAGICK_THREAD_LIMIT=$n ours_$case; }"
    eval "im7at${n}_$case() { MAGICK_THREAD_LIMIT=$n im7_$case; }"
  done
done

# ---------------------------------------------------------------------------------------
# Timing.

# Runs one command function in a fresh $OUT; records "seconds exit-code peak-kB minor-faults"
# (the largest peak and the sum of the faults of the processes wrapped in `mem`).
run_once() {
  rm -rf "$OUT"
  mkdir -p "$OUT"
  local rc=0 t0 t1 rss=- faults=-
  t0=$EPOCHREALTIME
  "$1" > "$OUT/stdout.txt" 2> "$OUT/stderr.txt" || rc=$?
  t1=$EPOCHREALTIME
  if [[ -s $OUT/time.txt ]]; then
    rss=$(awk -F': ' '/Maximum resident set size/ && $2 > m { m = $2 } END { print m }' "$OUT/time.txt")
    faults=$(awk -F': ' '/Minor .*page faults/ { n += $2 } END { print n }' "$OUT/time.txt")
  fi
  awk -v a="$t0" -v b="$t1" -v rc="$rc" -v rss="$rss" -v faults="$faults" \
    'BEGIN { printf "%.6f %d %s %s\n", b - a, rc, rss, faults }'
}

# What the command left in $OUT: pages, pixel size of the first, and bytes; or its error.
describe_output() {
  local fn=$1 rc=$2 files bytes
  if [[ $rc == 124 ]]; then
    echo "cut off after $CONVERT_LIMIT s, unfinished"
    return
  fi
  if [[ $rc != 0 ]]; then
    echo "failed (exit $rc): $(grep -v '^$' "$OUT/stderr.txt" | head -n 1 | cut -c1-120)"
    return
  fi
  files=$(find "$OUT" -name '*.tif' -o -name '*.tif.*' | grep -v stdout | sort)
  if [[ -z $files ]]; then echo "no output"; return; fi
  local count first
  count=$(echo "$files" | wc -l)
  first=$(echo "$files" | head -n 1)
  bytes=$(cat $files | wc -c)
  if [[ $count -gt 1 ]]; then
    echo "$count files, $(size_of "$first" | tr ' ' x) each, $bytes bytes"
  else
    local pages
    pages=$(tiffinfo "$first" 2> /dev/null | grep -c '^TIFF Directory' || true)
    echo "$pages page(s) of $(size_of "$first" | tr ' ' x), $bytes bytes"
  fi
}

# ONLY, when set, names the comparisons to time again (space-separated); the others keep the
# timings of an earlier run in $WORK, and the report covers them all.
selected() {
  [[ " ${SKIP:-} " != *" $1 "* ]] && [[ -z ${ONLY:-} || " $ONLY " == *" $1 "* ]]
}

# Keeps what a command wrote (result and log) in $WORK/keep/FUNCTION, for the sameness table.
keep() {
  rm -rf "$WORK/keep/$1"
  mkdir -p "$WORK/keep/$1"
  local f
  for f in result.tif stdout.txt stderr.txt; do
    [[ ! -f $OUT/$f ]] || cp "$OUT/$f" "$WORK/keep/$1/"
  done
}

# compare NAME RUNS FUNCTION... : one warm-up run of each (skipped for runs over a minute),
# then RUNS rounds of all of them in rotating order. Leaves $WORK/NAME.<i>.times.
compare() {
  local name=$1 runs=$2
  shift 2
  selected "$name" || return 0
  local fns=("$@") n=$# i j k line rc
  echo "${fns[*]}" > "$WORK/$name.fns"
  local -a done_with=()
  for ((k = 0; k < n; k++)); do
    : > "$WORK/$name.$k.times"
    line=$(run_once "${fns[k]}")
    rc=$(echo "$line" | cut -d' ' -f2)
    echo "${fns[k]}: $(describe_output "${fns[k]}" "$rc")" > "$WORK/$name.$k.output"
    keep "${fns[k]}"
    done_with[k]=0
    if [[ $rc != 0 && $k != 0 ]]; then
      # A tool that fails is not timed again: its failure is reported instead.
      echo "$line" >> "$WORK/$name.$k.times"
      done_with[k]=1
    elif awk -v t="${line%% *}" 'BEGIN { exit !(t > 10) }'; then
      # A first run that took this long is kept as a timed run: its cache effects are small.
      echo "$line" >> "$WORK/$name.$k.times"
    fi
  done
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < n; j++)); do
      k=$(((i + j) % n))
      [[ ${done_with[k]} == 0 && $(wc -l < "$WORK/$name.$k.times") -lt $runs ]] || continue
      run_once "${fns[k]}" >> "$WORK/$name.$k.times"
    done
  done
  echo "  $name done" >&2
}

# ---------------------------------------------------------------------------------------
# The run.

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
START=$(date -u '+%Y-%m-%d %H:%M UTC')
echo "Timing (RUNS=$RUNS, FAST_RUNS=$FAST_RUNS; pages at once: $PAGES_AT_ONCE)..." >&2
DOC100_RUNS=${DOC100_RUNS:-$RUNS}
LENGTH_RUNS=${LENGTH_RUNS:-3}
CONVERT_DOC_RUNS=${CONVERT_DOC_RUNS:-$RUNS}

if [[ -z ${REPORT_ONLY:-} ]]; then
  # A run of selected comparisons adds to the results kept since the last full run.
  if [[ -z ${ONLY:-} || ! -f $WORK/started ]]; then
    rm -rf "$WORK/keep"
    touch "$WORK/started"
  fi
  compare bilevel "$RUNS" ours_bilevel ${LANDED:+landed_bilevel} ${IM7:+im7_bilevel} convert_bilevel vips_bilevel
  compare grey "$RUNS" ours_grey ${LANDED:+landed_grey} ${IM7:+im7_grey} convert_grey vips_grey
  compare colour600 "$RUNS" ours_colour600 ${LANDED:+landed_colour600} ${IM7:+im7_colour600} convert_colour600 vips_colour600
  compare grey1200 "$RUNS" ours_grey1200 ${LANDED:+landed_grey1200} ${IM7:+im7_grey1200} vips_grey1200
  compare doc10 "$RUNS" ours_doc10 ${LANDED:+landed_doc10} ${IM7:+im7_doc10} vips_pages10
  at_once=()
  for n in $PAGES_AT_ONCE; do at_once+=("ours${n}_doc10"); done
  compare pages "$RUNS" "${at_once[@]}"
  if [[ -n $IM7 ]]; then
    at_once=()
    for n in $PAGES_AT_ONCE; do at_once+=("im7at${n}_doc10"); done
    compare pages7 "$RUNS" "${at_once[@]}"
  fi
  if [[ $DIVISOR == 1 ]]; then
    compare doc100 "$DOC100_RUNS" ours_doc100 ${LANDED:+landed_doc100} ${IM7:+im7_doc100} ours1_doc100 convert_doc100
  else
    compare doc100 "$DOC100_RUNS" ours_doc100 ${LANDED:+landed_doc100} ${IM7:+im7_doc100} ours1_doc100  # convert: many minutes
  fi
  compare doc10convert "$CONVERT_DOC_RUNS" ours_doc10 convert_pages10 convert_doc10
  compare jpeg "$RUNS" ours_jpeg convert_jpeg vips_jpeg
  compare paper "$RUNS" ours_paper convert_paper vips_paper
  compare split "$FAST_RUNS" ours_split tiffsplit_split cp_split
  compare copy "$FAST_RUNS" ours_copy tiffinfo_cp_copy
  compare floor "$FAST_RUNS" ours_floor tiffinfo_floor
  compare mixed 1 ours_mixed
  compare lightgrey "$RUNS" ours_lightgrey ${LANDED:+landed_lightgrey} ours_lightgrey32
  lengths=()
  for n in $LENGTHS; do lengths+=("ours_length$n"); done
  compare length "$LENGTH_RUNS" "${lengths[@]}"
  # Memory in all: the program and its workers together, which /usr/bin/time does not add up.
  if selected inall; then
    for case in bilevel doc10 doc100; do
      echo "  in all: $case" >&2
      peak_in_all "$TIFFNORM" "$IN/$(input_of "$case")" "$OUT/result.tif" x x 0 "$R" \
        "${EXTRA[@]}" > "$WORK/inall.$case"
    done
    # The proportional set sizes of the whole process tree (tree_memory.py, as the batch bench
    # measures) for the 10-page document, against vips converting it page by page.
    echo "  in all: doc10 as proportional set sizes" >&2
    rm -f "$WORK"/pss.doc10.*
    tree() { python3 "$BENCH_DIR/tree_memory.py" "$WORK/pss.doc10.$1" -- "${@:2}" > /dev/null 2>&1; }
    tree ours "$TIFFNORM" "$IN/doc10_200_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}"
    [[ -z $IM7 ]] || env $IM7_LIMITS python3 "$BENCH_DIR/tree_memory.py" "$WORK/pss.doc10.im7" -- \
      "$IM7" "$IN/doc10_200_g4.tif" "$OUT/result.tif" x x 0 "$R" "${EXTRA[@]}" > /dev/null 2>&1
    g=${GEO_BILEVEL%!}
    h=$(awk -v a="${g%x*}" -v b="$W1" 'BEGIN { printf "%.8f", a / b }')
    v=$(awk -v a="${g#*x}" -v b="$H1" 'BEGIN { printf "%.8f", a / b }')
    for ((i = 0; i < 10; i++)); do
      tree vips "$VIPS" resize "$IN/doc10_200_g4.tif[page=$i]" \
        "$OUT/page$i.tif[compression=ccittfax4,bitdepth=1,$VIPS_RES]" "$h" --vscale "$v"
    done
  fi
  # Results and logs of every conversion of a bench document, one page at a time and by the
  # landed build, for the sameness table: those not kept from a timed run since the last full
  # run are made once.
  if selected same; then
    for case in bilevel grey grey1200 colour600 doc10 doc100 mixed; do
      for fn in ours_$case ours1_$case ${LANDED:+landed_$case}; do
        [[ $WORK/keep/$fn -nt $WORK/started ]] || { run_once "$fn" > /dev/null && keep "$fn"; }
      done
    done
    echo "  same done" >&2
  fi
fi

GBENCH_OUT=""
if [[ -x $GBENCH && -z ${REPORT_ONLY:-} ]] && selected gbench; then
  GBENCH_OUT=$("$GBENCH" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_color=false 2>&1 | grep -E '^(BM_|Benchmark|-)' | grep -v -E '_(mean|stddev|cv) ' || true)
fi
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

{
  echo "Run of $START; load average (1, 5, 15 min) $LOAD_BEFORE before, $LOAD_AFTER after."
  echo
  echo "Machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(nproc) cores;" \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory."
  echo "Tools: $("$CONVERT" -version | head -n 1 | sed 's/ https.*//'); $("$VIPS" --version);" \
    "libtiff $(pkg-config --modversion libtiff-4 2> /dev/null || echo '(version unknown)');" \
    "requested resolution $R; pages drawn at 1/$DIVISOR of 200/300/600 dpi."
  if [[ -n $IM7 ]]; then
    cache=$(dirname "$IM7")/CMakeCache.txt
    echo "ImageMagick 7 build: $IM7, against Magick++" \
      "$(sed -n 's/^MAGICKXX_VERSION:INTERNAL=//p' "$cache" 2> /dev/null)," \
      "$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$cache" 2> /dev/null) build."
  fi
  echo
  python3 "$BENCH_DIR/tables.py" "$WORK" --runs "$RUNS" --doc100-runs "$DOC100_RUNS" \
    --fast-runs "$FAST_RUNS" --length-runs "$LENGTH_RUNS"
  if [[ -n $GBENCH_OUT ]]; then
    echo
    echo "### In process (tiffnorm_bench, 100-page G4 documents, median of 5 repetitions)"
    echo
    echo '```'
    echo "$GBENCH_OUT"
    echo '```'
  fi
} | tee "$RESULTS"
echo "Written to $RESULTS" >&2
