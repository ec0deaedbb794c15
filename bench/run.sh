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
mounted=()  # loop images mounted under $work, unmounted before it is removed
trap 'for m in "${mounted[@]}"; do umount "$m"; done; rm -rf "$work"' EXIT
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
fresh() { rm -f -- [0-9][0-9]\ *.wav worst/[0-9][0-9]\ *.wav copy.bin limit.bin limit-*.bin short/*\(looped\).wav big/*\(looped\).wav sox-*.wav ffmpeg-out.wav; sync; }
settled() { sync; }
fresh_formats() { rm -f -- formats/*\(looped\).wav; sync; }

# Median over the pairs of (time of side a) / (time of side b), then the lowest-highest of them;
# a and b are commands in one word (shell functions), before the untimed preparation of each side.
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
    echo "$(median < ratios.txt) $(sort -g ratios.txt | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f-%.2f", lo, hi }')"
}

# A table row: measure, result (and, from pair, the pairs' spread after a space), goal ("<= x",
# ">= x" or "report").
row() {
    local measure=$1 result=${2%% *} spread="" goal=$3 verdict=""
    [[ $2 != *" "* ]] || spread=${2#* }
    case $goal in
        "<= "*) verdict=$(awk -v r="$result" -v g="${goal#<= }" 'BEGIN { print (r <= g) ? "met" : "MISSED" }') ;;
        ">= "*) verdict=$(awk -v r="$result" -v g="${goal#>= }" 'BEGIN { print (r >= g) ? "met" : "MISSED" }') ;;
    esac
    printf '| %-66s | %7s | %-11s | %-7s | %-6s |\n' "$measure" "$result" "$spread" "$goal" "$verdict"
}

ours() { "$vemoloop" "t$track"; }
cp_sync() { cp --reflink=never same-size.bin copy.bin && sync copy.bin; }
cp_plain() { cp --reflink=never same-size.bin copy.bin; }

loops=$("$fade_bench" --loops)
printf '\nTrack %d (%s bytes of output), %d pairs each, fade loops: %s\n\n' "$track" "$(stat -c %s same-size.bin)" "$pairs" "$loops"
printf '| %-66s | %7s | %-11s | %-7s | %-6s |\n' "measure" "result" "pairs" "goal" ""
printf '|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..68})" "---------" "-------------" "---------" "--------"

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
# The whole catalogue as one batch against writing all its outputs from memory first, then
# flushing, naming and renaming each in turn: a batch that never leaves the disk idle between its
# files takes as long.
fresh; "$vemoloop" > /dev/null
batch_args=$(for f in [0-9][0-9]\ *.wav; do printf 'limit-%s.bin %s ' "${f:0:2}" "$(stat -c %s -- "$f")"; done)
batch_count=$(find . -maxdepth 1 -name '[0-9][0-9] *.wav' | wc -l)
eval "limit_batch() { \"\$write_limit\" $batch_args; }"
catalogue_run() { "$vemoloop"; }
row "$batch_count-track run / (write all $batch_count, then sync and rename each)" "$(pair catalogue_run limit_batch fresh)" "<= 1.05"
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

    # One pass of a long file whose data lies at 112 (a smpl chunk before it) against 44 in the
    # output: no kernel copy takes it, so it is split between two parts. BENCH_BIG_MB sets its size.
    big_bytes=$(( ${BENCH_BIG_MB:-1000} * 1000000 / 4 * 4 ))
    mkdir -p big
    le32() { printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)))"; }
    {
        printf 'RIFF'; le32 $((104 + big_bytes)); printf 'WAVEfmt '; le32 16
        le32 $((1 | 2 << 16)); le32 44100; le32 176400; le32 $((4 | 16 << 16))
        printf 'smpl'; le32 60; le32 0; le32 0; le32 22676; le32 60; le32 0; le32 0; le32 0; le32 1; le32 0
        le32 0; le32 0; le32 $((big_bytes / 8)); le32 $((big_bytes / 4 - 1)); le32 0; le32 0
        printf 'data'; le32 "$big_bytes"
        head -c "$big_bytes" /dev/urandom
    } > big/big.wav
    big() { (cd big && "$wavloop" 1 big.wav); }
    fresh; big > /dev/null
    cmp -s -n "$big_bytes" -i 112:44 big/big.wav "big/big (looped).wav" || echo "the 1-pass output differs from its source" >&2
    eval "limit_big() { limit_of $(stat -c %s "big/big (looped).wav"); }"
    row "wavloop $(( big_bytes / 1000000 )) MB, 1 pass, data at 112 / write limit" "$(pair big limit_big fresh)" "<= 1.25"
    rm -f big/big.wav
else
    echo "short loops and the long file: no wavloop in $build"
fi

mapfile -t names < <("$fade_bench" --curve-names)
# The widest loops this CPU runs, then AVX2's where the widest are AVX-512's, and the baseline's.
forced_loops=("" baseline)
[ "$loops" = avx512 ] && forced_loops=("" avx2 baseline)
for forced in "${forced_loops[@]}"; do
    label=${forced:-$loops}
    for pattern in "${!names[@]}"; do
        eval "faded() { VEMOLOOP_FADE_LOOPS=$forced \"\$vemoloop\" t$track F30 p$pattern; }"
        plain() { VEMOLOOP_FADE_LOOPS=$forced "$vemoloop" "t$track"; }
        row "F30 ${names[$pattern]} / no-fade render, $label loops" "$(pair faded plain fresh)" "<= 1.10"
    done
done

# The other formats: the longest track's music as 24-bit, 32-bit integer, 32- and 64-bit float stereo
# at 44.1 kHz (make-standins looped-wav ...-converted: the same values, frames and loop), each
# F30 against its own no-fade render, as the 16-bit rows above.
if [ -x "$wavloop" ]; then
    mkdir -p formats
    for name in s24 s32 f32 f64; do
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
# synced to the disk as ours is (as the cp above). Each output is compared with ours: the bytes
# before the fade must be the same, and those inside it are counted where they differ.
ls_frame=$(( (loop_start - data_start) / 4 ))
le_frame=$(( (loop_end - data_start) / 4 ))
fade_frames=$(( 30 * 44100 ))
ours_faded() { "$vemoloop" "t$track" F30 p1; }
fresh; ours_faded > /dev/null
mv -- "$(printf '%02d' "$track")"\ *.wav ours-faded.bin
# The offset of the first "data" in file $1: the data chunk's tag in these headers.
data_at() { grep -obUa -m 1 data "$1" | awk -F: 'NR == 1 { print $1 }'; }  # awk reads all: no SIGPIPE
# Says how the data of the WAV file $1 compares with ours.
compare_with_ours() {
    local theirs=$1 at plain inside differing
    at=$(( $(data_at "$theirs") + 8 ))
    plain=$(( (le_frame + le_frame - ls_frame) * 4 ))
    inside=$(( fade_frames * 4 ))
    if [ "$(stat -c %s "$theirs")" -lt $((at + plain + inside)) ]; then
        echo "  $theirs: shorter than ours"
    elif cmp -s -n "$plain" -i 44:"$at" ours-faded.bin "$theirs"; then
        # The fade's samples side by side, as numbers.
        differing=$(paste <(tail -c +$((44 + plain + 1)) ours-faded.bin | head -c "$inside" | od -An -v -td2 -w2) \
                          <(tail -c +$((at + plain + 1)) "$theirs" | head -c "$inside" | od -An -v -td2 -w2) |
            awk '{ d = $1 - $2; if (d < 0) d = -d; if (d > 0) n++; if (d > m) m = d } END { printf "%d of %d samples differ, by at most %d", n, NR, m }')
        echo "  $theirs: the $plain bytes before the fade the same as ours (cmp); in the fade $differing"
    else
        echo "  $theirs: DIFFERS from ours before the fade: $(cmp -n "$plain" -i 44:"$at" ours-faded.bin "$theirs" | head -n 1)"
    fi
}
if command -v sox > /dev/null; then
    # The first pass, the body once more, the body's first 30 seconds, then the last 30 faded.
    sox_job() {
        sox -D "$source" sox-a.wav trim 0s "${le_frame}s"
        sox -D "$source" sox-b.wav trim "${ls_frame}s" "=${le_frame}s"
        sox -D "$source" sox-c.wav trim "${ls_frame}s" "${fade_frames}s"
        sox -D sox-a.wav sox-b.wav sox-c.wav sox-out.wav fade t 0 -0 "${fade_frames}s"
        sync sox-out.wav  # a durable output, as ours
    }
    fresh; sox_job > /dev/null 2>&1
    compare_with_ours sox-out.wav
    row "sox recipe + sync / ours (2 passes, F30 linear): times faster" "$(pair sox_job ours_faded fresh)" ">= 14"
else
    echo "sox not installed: comparison skipped (Debian: sox)"
fi
if command -v ffmpeg > /dev/null; then
    # The source split three ways: the first pass, the body, the body's first 30 seconds faded
    # (afade's triangular curve is linear), joined.
    ffmpeg_job() {
        ffmpeg -v error -nostdin -y -i "$source" -filter_complex \
            "[0:a]asplit=3[a][b][c];[a]atrim=end_sample=$le_frame[x];[b]atrim=start_sample=$ls_frame:end_sample=$le_frame,asetpts=PTS-STARTPTS[y];[c]atrim=start_sample=$ls_frame:end_sample=$((ls_frame + fade_frames)),asetpts=PTS-STARTPTS,afade=t=out:start_sample=0:nb_samples=$fade_frames:curve=tri[z];[x][y][z]concat=n=3:v=0:a=1[out]" \
            -map "[out]" -c:a pcm_s16le -fflags +bitexact ffmpeg-out.wav
        sync ffmpeg-out.wav  # a durable output, as ours
    }
    fresh; ffmpeg_job > /dev/null 2>&1
    compare_with_ours ffmpeg-out.wav
    row "ffmpeg asplit/atrim/concat/afade chain + sync / ours: times faster" "$(pair ffmpeg_job ours_faded fresh)" ">= 12"
else
    echo "ffmpeg not installed: comparison skipped (Debian: ffmpeg)"
fi

# Peak memory of each program (MiB), at 44.1 and 192 kHz, stereo and mono, in both locales.
if [ -x /usr/bin/time ]; then
    mkdir -p kalu mem
    "$standins" kalu kalu > /dev/null
    kalu_track=$(ls kalu | sed -n 's/^kalu_0*\([0-9]*\)\.wav$/\1/p' | tail -n 1)
    "$standins" looped-wav "$source" 2 44100 "$ls_frame" $((le_frame - 1)) mem/stereo-44100.wav
    "$standins" looped-wav "$source" 2 192000 "$ls_frame" $((le_frame - 1)) mem/stereo-192000.wav
    "$standins" looped-wav "$source" 1 192000 "$ls_frame" $((le_frame - 1)) mem/mono-192000.wav
    peak() {  # the peak resident memory in MiB of a command run in folder $2 with LC_ALL=$1
        local locale=$1 folder=$2 kib
        shift 2
        rm -f -- "$folder"/[0-9][0-9]\ *.wav "$folder"/*\(looped\).wav
        kib=$(cd "$folder" && LC_ALL=$locale /usr/bin/time -v "$@" 2>&1 > /dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }')
        awk -v k="$kib" 'BEGIN { printf "%.2f", k / 1024 }'
    }
    for locale in C C.UTF-8; do
        row "peak resident memory, vemoloop t$track F30 p3, LC_ALL=$locale (MiB)" "$(peak "$locale" . "$vemoloop" "t$track" F30 p3)" "<= 3"
        row "peak resident memory, kaluloop t$kalu_track F30 p3, LC_ALL=$locale (MiB)" "$(peak "$locale" kalu "$build/kaluloop" "t$kalu_track" F30 p3)" "<= 3"
        for file in stereo-44100 stereo-192000 mono-192000; do
            row "peak resident memory, wavloop 2 F30 p3 $file, LC_ALL=$locale" "$(peak "$locale" mem "$wavloop" 2 F30 p3 "$file.wav")" "<= 3"
        done
    done
    rm -rf kalu mem
else
    echo "peak resident memory: /usr/bin/time not installed (Debian: time)"
fi

# Shared blocks: on XFS and btrfs loop images (as root, with their mkfs), track N with no fade:
# the new space its output takes / its size, once, and its time / the write limit there; with
# BENCH_BASELINE set to an older vemoloop, also its time / that program's on the same image.
if [ "$(id -u)" = 0 ] && command -v mkfs.xfs > /dev/null && command -v mkfs.btrfs > /dev/null; then
    for type in xfs btrfs; do
        fs_dir=$work/$type
        mkdir -p "$fs_dir"
        truncate -s 1G "$work/$type.img"
        case $type in
            xfs) mkfs.xfs -q -f -m reflink=1 "$work/$type.img" ;;
            btrfs) mkfs.btrfs -q -f "$work/$type.img" > /dev/null ;;
        esac
        if ! mount -o loop "$work/$type.img" "$fs_dir"; then
            echo "$type: the image cannot be mounted here"
            continue
        fi
        mounted+=("$fs_dir")
        cp --reflink=never -- "$source" "$fs_dir/"
        # Remounted, so that nothing freed before is still being counted.
        umount "$fs_dir" && mount -o loop "$work/$type.img" "$fs_dir"
        used_before=$(df --output=used -B1 "$fs_dir" | tail -n 1)
        (cd "$fs_dir" && "$vemoloop" "t$track" > /dev/null)
        sync -f "$fs_dir"
        used_after=$(df --output=used -B1 "$fs_dir" | tail -n 1)
        row "$type, t$track no fade: new space / output size" "$(awk -v n=$((used_after - used_before)) -v s="$two_bytes" 'BEGIN { printf "%.3f", n / s }')" "<= 0.55"
        fs_fresh() { rm -f -- "$fs_dir"/[0-9][0-9]\ *.wav "$fs_dir/limit.bin"; sync; }
        fs_ours() { (cd "$fs_dir" && "$vemoloop" "t$track"); }
        fs_limit() { "$write_limit" "$fs_dir/limit.bin" "$two_bytes"; }
        row "  time / write limit on $type" "$(pair fs_ours fs_limit fs_fresh)" "report"
        if [ -n "${BENCH_BASELINE:-}" ]; then
            fs_base() { (cd "$fs_dir" && "$BENCH_BASELINE" "t$track"); }
            row "  time / BENCH_BASELINE's on $type" "$(pair fs_ours fs_base fs_fresh)" "<= 0.70"
        fi
        fs_fresh
    done
else
    echo "shared blocks on XFS and btrfs: skipped (needs root, mkfs.xfs and mkfs.btrfs)"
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
