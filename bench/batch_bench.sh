#!/usr/bin/env bash
# Times tiffnorm-batch on 40 mixed scanned documents (bench/make_batch_inputs: two thirds
# bilevel, the rest grey and colour, 1 to 10 A4 pages) against GNU parallel running tiffnorm
# directly and GNU parallel running ImageMagick's convert with the same operations, two
# documents at a time each; adds up the memory of each run's whole process tree (proportional
# set sizes, bench/tree_memory.py) against that of one document converted alone; measures the
# runner's own cost per document over 1,000 tiny documents and the time a rerun of them takes to
# decide that all are done; times the thumbnails of the 40 documents and the HTML report of
# the 1,000.
# Writes a Markdown table to BUILD/bench/batch-results.md and to standard output.
#
# Usage: bench/batch_bench.sh BUILD_DIR [--quick]
#   BUILD_DIR  a build with -DTIFFNORM_BENCH=ON (tiffnorm, tiffnorm-batch, bench/make_batch_inputs,
#              bench/time_thumbnails)
#   --quick    pages at half the resolution (a quarter of the pixels), 150 dpi requested
# Environment: ROUNDS (default 1) rounds of the three runs of the 40 documents, in rotating
#   order; TIMED=keep keeps the timings of those from the last run and measures the rest;
#   CONVERT, IDENTIFY name ImageMagick's tools (default /usr/bin/convert, /usr/bin/identify).
set -euo pipefail
export LC_ALL=C

BUILD=$(cd "${1:?usage: batch_bench.sh BUILD_DIR [--quick]}" && pwd)
DIVISOR=1
[[ ${2:-} != --quick ]] || DIVISOR=2
R=$((300 / DIVISOR))  # the requested resolution, that of the grey and colour inputs
ROUNDS=${ROUNDS:-1}
CONVERT=${CONVERT:-/usr/bin/convert}
IDENTIFY=${IDENTIFY:-/usr/bin/identify}
TIFFNORM=$BUILD/tiffnorm
BATCH=$BUILD/tiffnorm-batch
GENERATE=$BUILD/bench/make_batch_inputs
IN=$BUILD/bench/batch-inputs
WORK=$BUILD/bench/batch-work
RESULTS=$BUILD/bench/batch-results.md
JOBS=2

SAMPLER=$(cd "$(dirname "$0")" && pwd)/tree_memory.py
for tool in "$TIFFNORM" "$BATCH" "$GENERATE" "$CONVERT" "$IDENTIFY" "$SAMPLER" \
  "$BUILD/bench/time_thumbnails"; do
  [[ -x $tool ]] || { echo "batch_bench.sh: $tool is missing" >&2; exit 1; }
done
command -v parallel > /dev/null || { echo "batch_bench.sh: GNU parallel is missing" >&2; exit 1; }

if [[ ! -f $IN/done.$DIVISOR ]]; then
  rm -rf "$IN"
  echo "Drawing the inputs (divisor $DIVISOR)..." >&2
  "$GENERATE" "$IN" "$DIVISOR"
  touch "$IN/done.$DIVISOR"
fi
# TIMED=keep reuses the timings of the 40 documents from the last run in $WORK.
TIMED=${TIMED:-}
if [[ $TIMED == keep && -f $WORK/batch.times ]]; then ROUNDS=0; else rm -rf "$WORK"; fi
mkdir -p "$WORK"
rm -f "$WORK/one_doc.txt" "$WORK/rerun.seconds"

# The manifest of the 40 documents: each folder with its colour mode.
"$BATCH" plan "$IN/bilevel" "$WORK/out/bilevel" x x 0 "$R" > "$WORK/docs.tsv"
"$BATCH" plan "$IN/grey" "$WORK/out/grey" x x 1 "$R" >> "$WORK/docs.tsv"
"$BATCH" plan "$IN/colour" "$WORK/out/colour" x x 2 "$R" >> "$WORK/docs.tsv"
DOCS=$(wc -l < "$WORK/docs.tsv")
PAGES=0
for doc in $(cut -f1 "$WORK/docs.tsv"); do
  PAGES=$((PAGES + $("$IDENTIFY" "$doc" | wc -l)))
done

# convert with the operations tiffnorm performs for each colour mode: the bilevel pages
# resized from 200 to 300 dpi (at full size), the grey and colour ones (at the requested
# resolution already) recompressed.
read -r W H < <("$IDENTIFY" -format '%w %h\n' "$(grep -m1 /bilevel/ "$WORK/docs.tsv" | cut -f1)[0]")
GEO_BILEVEL="$((W * 300 / 200))x$((H * 300 / 200))!"
cat > "$WORK/convert_one.sh" <<EOF
#!/bin/sh
# convert_one.sh INPUT RESULT x x MODE $R
case \$5 in
  0) exec "$CONVERT" "\$1" -resize '$GEO_BILEVEL' -density $R -compress Group4 -type bilevel "\$2" ;;
  1) exec "$CONVERT" "\$1" -density $R -quality 50 -compress JPEG -type Grayscale -depth 8 "\$2" ;;
  *) exec "$CONVERT" "\$1" -density $R -quality 50 -compress JPEG -type TrueColor -depth 8 "\$2" ;;
esac
EOF
chmod +x "$WORK/convert_one.sh"

# measure NAME COMMAND...: runs the command in a fresh output folder and appends
# "seconds peak-pss-kB peak-rss-kB exit own-pss-kB" to $WORK/NAME.times (bench/tree_memory.py:
# the largest sums over the command's whole process tree, sampled every 0.1 s).
measure() {
  local name=$1
  shift
  rm -rf "$WORK/out" "$WORK/docs.tsv.state"
  cut -f2 "$WORK/docs.tsv" | xargs -n1 dirname | sort -u | xargs mkdir -p
  "$SAMPLER" "$WORK/$name.times" -- "$@" > "$WORK/$name.log" 2>&1
  echo "  $name: $(tail -n 1 "$WORK/$name.times")" >&2
}

# The three runs, each a command the sampler starts (its own process the runner or parallel).
run_batch=("$BATCH" run "$WORK/docs.tsv" --jobs "$JOBS")
run_parallel_tiffnorm=(env MAGICK_THREAD_LIMIT=1 parallel --will-cite -j "$JOBS" --colsep '\t'
  --joblog "$WORK/joblog" "$TIFFNORM {1} {2} {3} {4} {5} {6} > {2}.log" :::: "$WORK/docs.tsv")
run_parallel_convert=(env MAGICK_THREAD_LIMIT=1 parallel --will-cite -j "$JOBS" --colsep '\t'
  --joblog "$WORK/joblog" "$WORK/convert_one.sh {1} {2} {3} {4} {5} {6}" :::: "$WORK/docs.tsv")

LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
START=$(date -u '+%Y-%m-%d %H:%M UTC')
echo "Timing $DOCS documents ($PAGES pages), $ROUNDS round(s)..." >&2
runs=(batch parallel_tiffnorm parallel_convert)
for ((round = 0; round < ROUNDS; round++)); do
  for ((j = 0; j < 3; j++)); do
    name=${runs[(round + j) % 3]}
    rm -f "$WORK/joblog"
    command="run_$name[@]"
    measure "$name" "${!command}"
    [[ ! -f $WORK/joblog ]] ||
      awk -F'\t' 'NR > 1 && $7 == 0 { n++ } END { print n + 0 }' "$WORK/joblog" >> "$WORK/$name.done"
    if [[ $name == batch ]]; then
      # The children's own seconds, from the state files, for the runner's overhead.
      cat "$WORK"/docs.tsv.state/*.state | awk -F= '$1 == "seconds" { s += $2 } END { printf "%.3f\n", s }' \
        >> "$WORK/children.seconds"
      # Documents that failed are counted, not hidden: the table gives them beside the time.
      "$BATCH" report "$WORK/docs.tsv" --json > "$WORK/report.json" || true
      grep -o '"done":[0-9]*' "$WORK/report.json" | cut -d: -f2 >> "$WORK/batch.done"
    fi
  done
done

# One document's memory, measured as the runs are but sampled ten times as often: tiffnorm
# alone, one page at a time as under the runner, on the document with the most pages of each
# kind, three times; its largest peak. (A copied document may end before the first sample.)
ONE_DOC=0
for kind in bilevel grey colour; do
  doc=$(awk -F'\t' -v kind="/$kind/" 'index($1, kind) {
      n = $1; sub(/p\.tif$/, "", n); sub(/.*-/, "", n)
      if (n + 0 >= most) { most = n + 0; line = $0 } } END { print line }' "$WORK/docs.tsv")
  IFS=$'\t' read -r -a fields <<< "$doc"
  rm -f "$WORK/one.times"
  for _ in 1 2 3; do
    rm -f "$WORK/one.tif"
    MAGICK_THREAD_LIMIT=1 "$SAMPLER" "$WORK/one.times" --every 0.01 -- "$TIFFNORM" "${fields[0]}" \
      "$WORK/one.tif" "${fields[@]:2}" > /dev/null
  done
  pss=$(cut -d' ' -f2 "$WORK/one.times" | sort -n | tail -n 1)
  rss=$(cut -d' ' -f3 "$WORK/one.times" | sort -n | tail -n 1)
  echo "$kind $(basename "${fields[0]}") $pss $rss" >> "$WORK/one_doc.txt"
  ((pss > ONE_DOC)) && ONE_DOC=$pss
done

# The runner's own cost: 1,000 tiny documents copied by a script that runs cp as the
# "converter", one at a time, against a shell loop running the same script; then reruns that
# find all of them done. (A manifest line holds four settings at least: the script drops them.)
find "$IN/tiny" -name '*.tif' | sort | awk -v out="$WORK/tiny-out" '{ r = $0; sub(/.*\/tiny\//, out "/", r); print $0 "\t" r "\tx\tx\t0\t8" }' \
  > "$WORK/tiny.tsv"
printf '#!/bin/sh\nexec /bin/cp "$1" "$2"\n' > "$WORK/copy.sh"
chmod +x "$WORK/copy.sh"
TINY=$(wc -l < "$WORK/tiny.tsv")
rm -rf "$WORK/tiny-out"
cut -f2 "$WORK/tiny.tsv" | xargs -n1 dirname | sort -u | xargs mkdir -p
t0=$EPOCHREALTIME
while IFS=$'\t' read -r input result _; do "$WORK/copy.sh" "$input" "$result" x x 0 8; done < "$WORK/tiny.tsv"
t1=$EPOCHREALTIME
CP_LOOP=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
rm -rf "$WORK/tiny-out" "$WORK/tiny.tsv.state"
t0=$EPOCHREALTIME
"$BATCH" run "$WORK/tiny.tsv" --jobs 1 --program "$WORK/copy.sh" > "$WORK/tiny.log" 2>&1
t1=$EPOCHREALTIME
BATCH_TINY=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
for _ in 1 2 3; do
  t0=$EPOCHREALTIME
  "$BATCH" run "$WORK/tiny.tsv" > "$WORK/rerun.log" 2>&1
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >> "$WORK/rerun.seconds"
done
# A share of a long manifest: 200,000 lines named as plan names them (no files behind them),
# one share of 1,000 run with /bin/true as the converter; the runner's largest resident set.
awk 'BEGIN { for (i = 0; i < 200000; i++) {
    name = sprintf("box%04d/folder%03d/document-%07d.tif", i / 1000, i % 1000, i)
    printf "/archive/scans/%s\t/archive/normalised/%s\tx\tx\t0\t300\n", name, name } }' > "$WORK/long.tsv"
rm -rf "$WORK/long.tsv.state"
/usr/bin/time -f %M -o "$WORK/long.kb" "$BATCH" run "$WORK/long.tsv" --shard 0/1000 \
  --program /bin/true > "$WORK/long.log" 2>&1 || true
LONG_SHARE=$(sed -n 's/^documents in this share: //p' "$WORK/long.log")
/usr/bin/time -f %M -o "$WORK/long-report.kb" "$BATCH" report "$WORK/long.tsv" > /dev/null 2>&1 || true
# The thumbnails the runner makes when a document ends, timed alone (bench/time_thumbnails)
# over the 40 documents, each copied as its own result by copy.sh so that the pages are of
# real size; then report --html of the 1,000 tiny documents above, whose run made theirs.
awk -F'\t' -v out="$WORK/thumb-out" '{ printf "%s\t%s/%02d.tif\tx\tx\t0\t8\n", $1, out, NR }' \
  "$WORK/docs.tsv" > "$WORK/thumbs.tsv"
rm -rf "$WORK/thumb-out" "$WORK/thumbs.tsv.state" "$WORK/html.seconds"
mkdir -p "$WORK/thumb-out"
"$BATCH" run "$WORK/thumbs.tsv" --jobs "$JOBS" --program "$WORK/copy.sh" > "$WORK/thumbs-run.log" 2>&1 || true
read -r THUMB_DOCS THUMB_MADE THUMB_SECONDS THUMB_CPU < <("$BUILD/bench/time_thumbnails" "$WORK/thumbs.tsv")
THUMB_KB=$(find "$WORK/thumbs.tsv.state" -name '*.jpg' -printf '%s\n' |
  awk '{ s += $1; if ($1 > m) m = $1; n++ } END { printf "%.1f kB on average, %.1f kB at most", s / n / 1024, m / 1024 }')
for _ in 1 2 3; do
  rm -rf "$WORK/report-html"
  t0=$EPOCHREALTIME
  "$BATCH" report "$WORK/tiny.tsv" --html "$WORK/report-html" > /dev/null 2>&1 || true
  t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }' >> "$WORK/html.seconds"
done
HTML_THUMBS=$(find "$WORK/report-html/thumbs" -name '*.jpg' | wc -l)
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col() { cut -d' ' -f"$2" "$WORK/$1.times" | median; }
B=$(col batch 1) P=$(col parallel_tiffnorm 1) C=$(col parallel_convert 1)
# The peaks are the largest of the rounds, not their medians.
peak() { cut -d' ' -f"$2" "$WORK/$1.times" | sort -n | tail -n 1; }
CHILDREN=$(median < "$WORK/children.seconds")

{
  echo "Run of $START; load average (1, 5, 15 min) $LOAD_BEFORE before, $LOAD_AFTER after."
  echo
  echo "Machine: $(uname -srm); $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(nproc) cores;" \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory."
  echo "Tools: $("$CONVERT" -version | head -n 1 | sed 's/ https.*//'); $(parallel --version | head -n 1)."
  echo
  echo "### $DOCS documents, $PAGES pages drawn at 1/$DIVISOR of 200/300 dpi, $R dpi requested, $JOBS at a time (median of $ROUNDS round(s))"
  echo
  echo "| Run | seconds | documents per hour | pages per second | peak kB in all (Pss) | (sum of Rss) | its own process (Pss) | exit | documents done |"
  echo "|---|---|---|---|---|---|---|---|---|"
  for name in batch parallel_tiffnorm parallel_convert; do
    s=$(col "$name" 1)
    label=$name
    case $name in
      batch) label="tiffnorm-batch run --jobs $JOBS" ;;
      parallel_tiffnorm) label="parallel -j $JOBS tiffnorm (MAGICK_THREAD_LIMIT=1)" ;;
      parallel_convert) label="parallel -j $JOBS convert (MAGICK_THREAD_LIMIT=1)" ;;
    esac
    awk -v l="$label" -v s="$s" -v d="$DOCS" -v p="$PAGES" -v kb="$(peak "$name" 2)" -v rss="$(peak "$name" 3)" \
      -v own="$(peak "$name" 5)" -v rc="$(col "$name" 4)" -v ok="$(median < "$WORK/$name.done")" \
      'BEGIN { printf "| %s | %.1f | %.0f | %.2f | %d | %d | %d | %d | %d |\n", l, s, d * 3600 / s, p / s, kb, rss, own, rc, ok }'
  done
  echo
  awk -v b="$B" -v p="$P" -v c="$C" -v ch="$CHILDREN" -v d="$DOCS" -v j="$JOBS" 'BEGIN {
    printf "- tiffnorm-batch / parallel running tiffnorm: %.2f of the time\n", b / p
    printf "- documents per hour, tiffnorm-batch / parallel running convert: %.2f times\n", c / b
    printf "- tiffnorm-batch wall time x %d jobs - its children'"'"'s own seconds: %.0f ms a document (idle slots at the end included)\n", j, (b * j - ch) * 1000 / d
  }'
  echo
  echo "One document, tiffnorm alone with MAGICK_THREAD_LIMIT=1, sampled as the runs are (largest of 3):"
  echo
  echo "| Kind | document | peak kB in all (Pss) | (sum of Rss) |"
  echo "|---|---|---|---|"
  awk '{ printf "| %s | %s | %s | %s |\n", $1, $2, $3, $4 }' "$WORK/one_doc.txt"
  echo
  awk -v kb="$(peak batch 2)" -v own="$(peak batch 5)" -v one="$ONE_DOC" -v j="$JOBS" 'BEGIN {
    printf "- peak in all of tiffnorm-batch --jobs %d: %d kB = %.2f x the largest one-document peak (%d kB); the target is at most %d x\n", j, kb, kb / one, one, j
    printf "- the runner'"'"'s own process took at most %d kB; the peak less that: %d kB = %.2f x\n", own, kb - own, (kb - own) / one }'
  echo
  echo "### The runner's own cost: $TINY tiny documents, one at a time, a script running cp as the converter"
  echo
  awk -v b="$BATCH_TINY" -v c="$CP_LOOP" -v n="$TINY" 'BEGIN {
    printf "| Run | seconds | ms a document |\n|---|---|---|\n"
    printf "| tiffnorm-batch run --jobs 1 --program copy.sh | %.2f | %.1f |\n", b, b * 1000 / n
    printf "| shell loop running copy.sh | %.2f | %.1f |\n", c, c * 1000 / n
    printf "\n- the runner'"'"'s own cost: %.1f ms a document (target: under 20 ms)\n", (b - c) * 1000 / n }'
  echo "- a rerun of the finished $TINY-document manifest deciding all done: $(median < "$WORK/rerun.seconds") s" \
    "(median of 3: $(tr '\n' ' ' < "$WORK/rerun.seconds" | sed 's/ $//'); target: under 2 s)"
  echo "- one share of 1,000 of a 200,000-line manifest ($LONG_SHARE documents): the runner's largest" \
    "resident set $(tail -n 1 "$WORK/long.kb") kB; report over all 200,000 lines: $(tail -n 1 "$WORK/long-report.kb") kB"
  echo
  echo "### Thumbnails and the HTML report"
  echo
  awk -v d="$THUMB_DOCS" -v m="$THUMB_MADE" -v s="$THUMB_SECONDS" -v c="$THUMB_CPU" -v kb="$THUMB_KB" 'BEGIN {
    printf "- thumbnails the runner makes when a document ends (its input'"'"'s first page, its result'"'"'s first 4 pages), over the %d documents: %d in %.2f s (%.2f s of processor), %.0f ms of processor a document, %.0f ms a thumbnail; %s\n", d, m, s, c, c * 1000 / d, c * 1000 / m, kb }'
  echo "- report --html of the $TINY tiny documents ($HTML_THUMBS thumbnails): $(median < "$WORK/html.seconds") s" \
    "(median of 3: $(tr '\n' ' ' < "$WORK/html.seconds" | sed 's/ $//'); target: under 10 s)"
} | tee "$RESULTS"
echo "Written to $RESULTS" >&2
