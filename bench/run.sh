#!/bin/bash
# SPDX-License-Identifier: MIT
# Benchmark: runs paired side by side on this machine and prints ratios (median of several pairs).
#   bench/run.sh [BUILD_DIR] [PAIRS]
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
pairs=${2:-7}
vemoloop="$build/vemoloop"
standins="$build/make-standins"
fade_bench="$build/fade-bench"
for tool in "$vemoloop" "$standins" "$fade_bench"; do
    [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vemoloop-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "Generating the vemo stand-ins in $work ..."
"$standins" --print-offsets vemo . > offsets.txt
sync  # let the stand-ins reach the disk before anything is timed

now() { date +%s%N; }
# Nanoseconds taken by a command, output discarded.
elapsed() {
    local start end
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    echo "$(( end - start ))"
}
# Every timed command writes a fresh file, as cp does: replacing an old file would add the cost of
# freeing it to whichever side happened to replace one.
fresh() { rm -f -- [0-9][0-9]\ *.wav copy.bin a.wav b.wav c.wav sox-out.wav; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "goal met" : "GOAL MISSED" }'; }

# Whole catalogue, default settings.
start=$(now)
"$vemoloop" > /dev/null
end=$(now)
total_bytes=$(find . -maxdepth 1 -name '[0-9][0-9] *.wav' -printf '%s\n' | awk '{ s += $1 } END { print s }')
catalogue_ns=$(( end - start ))

# The longest track is the one with the largest rendered file.
longest_file=$(find . -maxdepth 1 -name '[0-9][0-9] *.wav' -printf '%s %f\n' | sort -n | tail -1 | cut -d' ' -f2-)
track=$((10#${longest_file:0:2}))
cp --reflink=never -- "$longest_file" same-size.bin
printf 'Longest track: %d (%s bytes)\n\n' "$track" "$(stat -c %s same-size.bin)"

# Pairs: render against cp of a file of the same size.
: > copy.txt
for _ in $(seq "$pairs"); do
    fresh; ours=$(elapsed "$vemoloop" "t$track")
    fresh; theirs=$(elapsed cp --reflink=never same-size.bin copy.bin)
    ratio "$ours" "$theirs" >> copy.txt
    echo >> copy.txt
done
copy_ratio=$(median < copy.txt)
printf 'no-fade render / cp --reflink=never     %6.3f   (goal <= 1.25: %s)\n' "$copy_ratio" "$(verdict "$copy_ratio" 1.25)"

# Pairs: a 30-second appended fade in each curve against the no-fade render.
mapfile -t names < <("$fade_bench" --curve-names)
for pattern in "${!names[@]}"; do
    : > fade.txt
    for _ in $(seq "$pairs"); do
        fresh; faded=$(elapsed "$vemoloop" "t$track" F30 "p$pattern")
        fresh; plain=$(elapsed "$vemoloop" "t$track")
        ratio "$faded" "$plain" >> fade.txt
        echo >> fade.txt
    done
    r=$(median < fade.txt)
    printf 'F30 %-11s / no-fade render          %6.3f   (goal <= 1.25: %s)\n' "${names[$pattern]}" "$r" "$(verdict "$r" 1.25)"
done

awk -v b="$total_bytes" -v ns="$catalogue_ns" \
    'BEGIN { printf "whole catalogue, default settings       %6.0f MB/s written (%d bytes in %.2f s)\n", b / 1e6 / (ns / 1e9), b, ns / 1e9 }'

if [ -x /usr/bin/time ]; then
    fresh
    rss=$(/usr/bin/time -v "$vemoloop" "t$track" F30 p3 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
    awk -v k="$rss" 'BEGIN { printf "peak resident memory (t%s F30 p3)       %6.2f MiB  (goal <= 3: %s)\n", "'"$track"'", k / 1024, (k / 1024 <= 3) ? "goal met" : "GOAL MISSED" }'
else
    echo "peak resident memory: /usr/bin/time not installed (Debian: time)"
fi

if command -v sox > /dev/null; then
    # The same job by sox: two passes and a 30-second linear fade appended, dither off.
    read -r _ data loop_start loop_end < <(awk -v t="$(printf 'vemo_%02d.wav' "$track")" '$1 == t' offsets.txt)
    ls_frames=$(( (loop_start - data) / 4 ))
    le_frames=$(( (loop_end - data) / 4 ))
    src=$(printf 'vemo_%02d.wav' "$track")
    sox_job() {
        sox -D "$src" a.wav trim 0s "${le_frames}s"
        sox -D "$src" b.wav trim "${ls_frames}s" "=${le_frames}s"
        sox -D "$src" c.wav trim "${ls_frames}s" 30
        sox -D a.wav b.wav c.wav sox-out.wav fade t 0 -0 30
    }
    : > sox.txt
    for _ in $(seq "$pairs"); do
        fresh; theirs=$(elapsed sox_job)
        fresh; ours=$(elapsed "$vemoloop" "t$track" F30 p1)
        ratio "$theirs" "$ours" >> sox.txt
        echo >> sox.txt
    done
    r=$(median < sox.txt)
    printf 'sox sequence / ours (2 passes, F30)     %6.1f x faster (goal >= 5: %s)\n' "$r" \
        "$(awk -v r="$r" 'BEGIN { print (r >= 5) ? "goal met" : "GOAL MISSED" }')"
else
    echo "sox not installed: comparison skipped (Debian: sox)"
fi
