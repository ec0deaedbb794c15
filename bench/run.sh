#!/bin/bash
# SPDX-License-Identifier: MIT
# Benchmark: whole runs timed in pairs side by side on this machine, each figure the median of
# the pairs' ratios, printed with its goal. The two sides of a pair take turns to go first, and
# every side starts from the same state: its outputs removed (or, for "replacing", left from the
# run before) and the disk synced, untimed.
#   bench/run.sh [BUILD_DIR] [PAIRS]     (PAIRS defaults to 11; BENCH_VERBOSE=1 shows each time)
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
bench_dir=$(cd "$(dirname "$0")" && pwd)
pairs=${2:-11}
vemoloop="$build/vemoloop"
standins="$build/make-standins"
worst="$build/make-worst-case"
fade_bench="$build/fade-bench"
write_limit="$build/write-limit"
wavloop="$build/wavloop"
for tool in "$vemoloop" "$standins" "$worst" "$fade_bench" "$write_limit"; do
    [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vemoloop-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export LC_ALL=C  # the same names and messages on every machine

echo "Generating the vemo stand-ins in $work ..."
"$standins" --print-offsets vemo . > offsets.txt
sync  # let the stand-ins reach the disk before anything is timed

# The longest track, by the length of its two-pass output.
track=$(awk '{ n = substr($1, 6, 2) + 0; len = ($4 - $2) + ($4 - $3); if (len > best) { best = len; t = n } } END { print t }' offsets.txt)
source=$(printf 'vemo_%02d.wav' "$track")
read -r _ data_start loop_start loop_end < <(awk -v s="$source" '$1 == s' offsets.txt)
"$vemoloop" "t$track" > /dev/null
output=$(find . -maxdepth 1 -name "$(printf '%02d' "$track") *.wav" -printf '%f\n')
cp --reflink=never -- "$output" same-size.bin
sync

# The crafted source in a folder of its own: the longest track, its appended fade span rewritten.
mkdir worst
cp --reflink=never -- "$source" "worst/$source"
worst_share=$("$worst" "worst/$source" "$loop_start" 30)

elapsed_us=0
# Runs a command, output discarded, and sets elapsed_us to the microseconds it took.
run_timed() {
    local start=${EPOCHREALTIME/[.,]/}
    "$@" > /dev/null 2>&1
    local end=${EPOCHREALTIME/[.,]/}
    elapsed_us=$((end - start))
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Untimed states before each side.
fresh() { rm -f -- [0-9][0-9]\ *.wav worst/[0-9][0-9]\ *.wav copy.bin limit.bin short/*\(looped\).wav sox-*.wav ffmpeg-out.wav; sync; }
settled() { sync; }
fresh_formats() { rm -f -- formats/*\(looped\).wav; sync; }

# Median over the pairs of (time of side a) / (time of side b); a and b are commands in one word
# (shell functions), before the untimed preparation of each side.
pair() {
    local a=$1 b=$2 before=$3 i ta tb
    : > ratios.txt
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2 == 0)); then
            $before; run_timed "$a"; ta=$elapsed_us
            $before; run_timed "$b"; tb=$elapsed_us
        else
            $before; run_timed "$b"; tb=$elapsed_us
            $before; run_timed "$a"; ta=$elapsed_us
        fi
        awk -v a="$ta" -v b="$tb" 'BEGIN { printf "%.4f\n", a / b }' >> ratios.txt
        [ -z "${BENCH_VERBOSE:-}" ] || echo "$a $ta us, $b $tb us" >&2
    done
    median < ratios.txt
}

# A table row: measure, result, goal ("<= x", ">= x" or "report").
row() {
    local measure=$1 result=$2 goal=$3 verdict=""
    case $goal in
        "<= "*) verdict=$(awk -v r="$result" -v g="${goal#<= }" 'BEGIN { print (r <= g) ? "met" : "MISSED" }') ;;
        ">= "*) verdict=$(awk -v r="$result" -v g="${goal#>= }" 'BEGIN { print (r >= g) ? "met" : "MISSED" }') ;;
    esac
    printf '| %-66s | %7s | %-7s | %-6s |\n' "$measure" "$result" "$goal" "$verdict"
}

ours() { "$vemoloop" "t$track"; }
cp_sync() { cp --reflink=never same-size.bin copy.bin && sync copy.bin; }
cp_plain() { cp --reflink=never same-size.bin copy.bin; }

loops=$("$fade_bench" --loops)
printf '\nTrack %d (%s bytes of output), %d pairs each, fade loops: %s\n\n' "$track" "$(stat -c %s same-size.bin)" "$pairs" "$loops"
printf '| %-66s | %7s | %-7s | %-6s |\n' "measure" "result" "goal" ""
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..68})" "---------" "---------" "--------"

row "no-fade render (durable) / (cp --reflink=never + sync of the copy)" "$(pair ours cp_sync fresh)" "<= 0.90"
ours > /dev/null; cp_sync
row "  the same, each replacing its output of the run before" "$(pair ours cp_sync settled)" "<= 0.90"
row "no-fade render / plain cp --reflink=never (durability costs here)" "$(pair ours cp_plain fresh)" "report"

# The write limit: the same number of bytes written from memory with the programs' own durability
# steps (write-limit), against each render.
limit_of() { "$write_limit" limit.bin "$1"; }
two_bytes=$(stat -c %s same-size.bin)
eval "limit_two() { limit_of $two_bytes; }"
row "t$track 2 passes no fade / write limit, fresh" "$(pair ours limit_two fresh)" "<= 1.05"
ours > /dev/null; limit_two
row "  the same, each replacing its output of the run before" "$(pair ours limit_two settled)" "<= 1.05"
ours_ten() { "$vemoloop" "t$track" 10; }
fresh; ours_ten > /dev/null
eval "limit_ten() { limit_of $(stat -c %s -- "$(printf '%02d' "$track")"\ *.wav); }"
row "t$track 10 passes no fade / write limit" "$(pair ours_ten limit_ten fresh)" "<= 1.10"
if [ -x "$wavloop" ]; then
    # Loops of 1 and 10 frames at 192 kHz stereo, from the middle of the stand-in's samples.
    mkdir -p short
    mid=$(( (loop_start - data_start) / 4 ))
    for frames in 1 10; do
        "$standins" looped-wav "$source" 2 192000 "$mid" $((mid + frames - 1)) "short/loop$frames.wav"
        eval "short_$frames() { (cd short && \"\$wavloop\" 1 F30 p3 loop$frames.wav); }"
        fresh; "short_$frames" > /dev/null
        eval "limit_short_$frames() { limit_of $(stat -c %s "short/loop$frames (looped).wav"); }"
        row "$frames-frame loop, 192 kHz, wavloop 1 F30 p3 / write limit" "$(pair "short_$frames" "limit_short_$frames" fresh)" "<= 2.0"
    done
else
    echo "short loops: no wavloop in $build"
fi

mapfile -t names < <("$fade_bench" --curve-names)
for forced in "" baseline; do
    label=${forced:-$loops}
    for pattern in "${!names[@]}"; do
        eval "faded() { VEMOLOOP_FADE_LOOPS=$forced \"\$vemoloop\" t$track F30 p$pattern; }"
        plain() { VEMOLOOP_FADE_LOOPS=$forced "$vemoloop" "t$track"; }
        row "F30 ${names[$pattern]} / no-fade render, $label loops" "$(pair faded plain fresh)" "<= 1.15"
    done
done

# The other formats: the longest track's music as 24-bit, 32-bit integer and 32-bit float stereo
# at 44.1 kHz (make-standins looped-wav ...-converted: the same values, frames and loop), each
# F30 against its own no-fade render, as the 16-bit rows above.
if [ -x "$wavloop" ]; then
    mkdir -p formats
    for name in s24 s32 f32; do
        "$standins" looped-wav "$source" 2 44100 $(((loop_start - data_start) / 4)) \
            $(((loop_end - data_start) / 4 - 1)) "formats/$name.wav" "$name-converted"
        for pattern in "${!names[@]}"; do
            eval "coded_faded() { (cd formats && \"\$wavloop\" F30 p$pattern $name.wav); }"
            eval "coded_plain() { (cd formats && \"\$wavloop\" $name.wav); }"
            row "$name source: wavloop F30 ${names[$pattern]} / no-fade render" "$(pair coded_faded coded_plain fresh_formats)" "<= 1.15"
        done
    done
fi

catalogue_faded() { "$vemoloop" F30 p3; }
catalogue_plain() { "$vemoloop"; }
row "whole vemo catalogue F30 p3 / whole catalogue no-fade" "$(pair catalogue_faded catalogue_plain fresh)" "<= 1.20"

worst_faded() { (cd worst && "$vemoloop" "t$track" F30 p1); }
worst_plain() { (cd worst && "$vemoloop" "t$track"); }
row "crafted worst case F30 p1 / its no-fade render ($(echo "$worst_share" | sed 's/.*(\(.*\)).*/\1/') exact)" \
    "$(pair worst_faded worst_plain fresh)" "<= 1.30"

# The same job by others: two passes and a 30-second linear fade appended, dither off, the output
# synced to the disk as ours is (as the cp above).
ls_frame=$(( (loop_start - data_start) / 4 ))
le_frame=$(( (loop_end - data_start) / 4 ))
total_frames=$(( le_frame + (le_frame - ls_frame) + 30 * 44100 ))
ours_faded() { "$vemoloop" "t$track" F30 p1; }
if command -v sox > /dev/null; then
    sox_job() {
        sox -D "$source" sox-a.wav trim 0s "${le_frame}s"
        sox -D "$source" sox-b.wav trim "${ls_frame}s" "=${le_frame}s"
        sox -D "$source" sox-c.wav trim "${ls_frame}s" 30
        sox -D sox-a.wav sox-b.wav sox-c.wav sox-out.wav fade t 0 -0 30
        sync sox-out.wav  # a durable output, as ours
    }
    row "sox recipe + sync / ours (2 passes, F30 linear): times faster" "$(pair sox_job ours_faded fresh)" ">= 8"
else
    echo "sox not installed: comparison skipped (Debian: sox)"
fi
if command -v ffmpeg > /dev/null; then
    # aloop plays the loop body twice more after the first pass; atrim ends 30 s into the third;
    # afade's triangular curve is linear.
    ffmpeg_job() {
        ffmpeg -v error -nostdin -y -i "$source" -af \
            "aloop=loop=2:size=$((le_frame - ls_frame)):start=$ls_frame,atrim=end_sample=$total_frames,afade=t=out:start_sample=$((total_frames - 30 * 44100)):nb_samples=$((30 * 44100)):curve=tri" \
            -c:a pcm_s16le ffmpeg-out.wav
        sync ffmpeg-out.wav  # a durable output, as ours
    }
    row "ffmpeg aloop/atrim/afade chain + sync / ours: times faster" "$(pair ffmpeg_job ours_faded fresh)" ">= 8"
else
    echo "ffmpeg not installed: comparison skipped (Debian: ffmpeg)"
fi

if [ -x /usr/bin/time ]; then
    for locale in C C.UTF-8; do
        fresh
        rss=$(LC_ALL=$locale /usr/bin/time -v "$vemoloop" "t$track" F30 p3 2>&1 > /dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
        row "peak resident memory, t$track F30 p3, LC_ALL=$locale (MiB)" "$(awk -v k="$rss" 'BEGIN { printf "%.2f", k / 1024 }')" "<= 3"
    done
else
    echo "peak resident memory: /usr/bin/time not installed (Debian: time)"
fi

# In process: the definition as the fast stage runs it for the frames it cannot decide.
"$fade_bench" > fade-bench.txt
while read -r curve direct _ fast _; do
    row "definition per frame, $curve (fade-bench, ns)" "$direct" "<= 40"
    row "  fast stage per frame, $curve (fade-bench, ns, $loops loops)" "$fast" "report"
done < <(awk 'NR > 1 && $2 ~ /^[0-9.]+$/' fade-bench.txt)

# The page in headless Chromium against the native program, when the browser test has built the
# page and installed its tools (ctest -L browser) in this build folder.
page_dir="$build/web-page/web"
modules="$build/web-test/node_modules"
if command -v node > /dev/null && command -v chromium > /dev/null && [ -f "$page_dir/loop-engine.wasm" ] && [ -d "$modules/puppeteer-core" ]; then
    node "$bench_dir/page_bench.mjs" --page "$page_dir" --native "$build" --sources "$work" \
        --modules "$modules" --runs "$(( pairs < 5 ? pairs : 5 ))" --chromium "$(command -v chromium)"
else
    echo "page / native: skipped (needs node, chromium and the page built by ctest -L browser in $build)"
fi
