#!/bin/sh
# lookgrid against ffmpeg's lut3d filter (Debian package ffmpeg), trilinear,
# with the same 33^3 look on the same 24 MP frame (6000 x 4000), on one
# thread and on every core. Prints MP/s of each and their ratio.
#
# Usage: bench/lookgrid_compare.sh BUILD_DIR
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real figures).
#
# ffmpeg reads the frame in the sRGB encoding (the values a look is made
# for) as planar float (gbrpf32le, what lookgrid's arithmetic compares to)
# and as 8-bit RGB (rgb24, ffmpeg's most common case); lookgrid gets the
# same frame as linear float and encodes and decodes it itself. ffmpeg's
# time for the filter is its run with lut3d minus the same run with the
# null filter, over FRAMES copies of the frame made in memory by the loop
# filter from one raw file read once (so reading and start-up cancel out). lookgrid's figure is bench_effects' BM_Lookgrid,
# which also reads and parses the look on every run, as the program does.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR}
BENCH=$BUILD/bench/bench_effects
FRAMES=${FRAMES:-8}
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: apt-get install ffmpeg" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
[ -x "$BENCH" ] || { echo "$BENCH is missing: build with -DVELT_BENCH=ON" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --write-look "$TMP/look.cube"
"$BENCH" --write-frame "$TMP/frame.f32"
"$BENCH" --write-frame8 "$TMP/frame.rgb"
CORES=$(nproc)

# ffmpeg_mps PIX_FMT FILE THREADS: MP/s of lut3d alone
ffmpeg_mps() {
    input="-nostdin -v error -f rawvideo -pix_fmt $1 -s 6000x4000 -i $2 -filter_threads $3"
    loop="loop=loop=$((FRAMES - 1)):size=1:start=0"
    hyperfine --style none --warmup 1 --runs 5 --export-csv "$TMP/ff.csv" -n lut3d -n null \
        "ffmpeg $input -vf $loop,lut3d=file=$TMP/look.cube:interp=trilinear -f null -" \
        "ffmpeg $input -vf $loop,null -f null -" >/dev/null
    awk -F, -v frames="$FRAMES" 'NR == 2 { with = $2 } NR == 3 { without = $2 }
        END { printf "%.1f", frames * 24 / (with - without) }' "$TMP/ff.csv"
}

# ours_mps ARG: MP/s of BM_Lookgrid/ARG (1: one thread, 0: every core)
ours_mps() {
    VELT_BENCH_LOOK="$TMP/look.cube" "$BENCH" --benchmark_filter="BM_Lookgrid/$1/" \
        --benchmark_min_time=3 --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_Lookgrid/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9.e+]+$/) last = $i } END { printf "%.1f", last }'
}

printf '%-10s %12s %14s %14s %10s %10s\n' threads lookgrid "lut3d float" "lut3d 8-bit" "vs float" "vs 8-bit"
for threads in 1 "$CORES"; do
    arg=1
    [ "$threads" = 1 ] || arg=0
    ours=$(ours_mps "$arg")
    float=$(ffmpeg_mps gbrpf32le "$TMP/frame.f32" "$threads")
    eight=$(ffmpeg_mps rgb24 "$TMP/frame.rgb" "$threads")
    printf '%-10s %12s %14s %14s %10s %10s\n' "$threads" "$ours" "$float" "$eight" \
        "$(awk -v a="$ours" -v b="$float" 'BEGIN { printf "%.2f", a / b }')" \
        "$(awk -v a="$ours" -v b="$eight" 'BEGIN { printf "%.2f", a / b }')"
done
bench_machine end
