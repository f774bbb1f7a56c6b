#!/bin/sh
# Demosaic speed against LibRaw's dcraw_emu (Debian package libraw-bin) on
# the same files.
#
# Usage: bench/demosaic_compare.sh BUILD_DIR [RAW FILE ...]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real figures).
#   The RAW files (e.g. a Canon CR2) are developed by both programs, and so
#   is a 24-megapixel DNG of the synthetic sensor kit written for the run.
#
# dcraw_emu's own timing (-timing) reports dcraw_process(), the whole
# develop after unpacking: scaling, interpolation, colour conversion. Its
# demosaic alone is estimated as dcraw_process() with -q N minus
# dcraw_process() with -disinterp (everything but the interpolation).
# Every figure is the fastest of 5 runs (dcraw_emu) or of 3 repetitions
# (ours): on a shared machine the fastest run is the least disturbed one.
# Ours: bench_demosaic's
# BM_DevelopFile (black level, white balance and demosaic, unpacking not
# timed) and the kit benchmarks, each in its own process so that the peak
# resident size belongs to that benchmark alone.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RAW FILE ...]}
shift
BENCH=$BUILD/bench/bench_demosaic
command -v dcraw_emu >/dev/null || { echo "dcraw_emu is missing: apt-get install libraw-bin" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --write-dng "$TMP/kit24.dng"
CPUS=$(nproc)

fastest() { sort -n | head -n 1; }

# Keeps, per benchmark name, the line of its fastest repetition.
fastest_lines() {
    grep '^BM_' | grep -v -e '_mean' -e '_median' -e '_stddev' -e '_cv' |
        awk '{ if (!($1 in t) || $2 + 0 < t[$1]) { t[$1] = $2 + 0; l[$1] = $0 }; if (!($1 in o)) { o[$1] = n++ } }
             END { for (k in o) r[o[k]] = k; for (i = 0; i < n; i++) print l[r[i]] }'
}

# dcraw_ms FILE THREADS OPTION...: fastest dcraw_process() milliseconds.
dcraw_ms() {
    f=$1; t=$2; shift 2
    for i in 1 2 3 4 5; do
        OMP_NUM_THREADS=$t dcraw_emu -timing -4 "$@" -Z "$TMP/out.ppm" "$f" 2>&1 |
            sed -n 's/.*dcraw_process(): *\([0-9.]*\) msec.*/\1/p'
    done | fastest
}

echo "== dcraw_emu =="
for f in "$@" "$TMP/kit24.dng"; do
    for t in 1 "$CPUS"; do
        ahd=$(dcraw_ms "$f" "$t" -q 3)
        lin=$(dcraw_ms "$f" "$t" -q 0)
        none=$(dcraw_ms "$f" "$t" -disinterp)
        echo "$(basename "$f") OMP threads $t: dcraw_process AHD $ahd ms, bilinear $lin ms," \
             "without interpolation $none ms; AHD demosaic $(echo "$ahd - $none" | bc) ms," \
             "bilinear demosaic $(echo "$lin - $none" | bc) ms"
    done
done

echo "== bench_demosaic: whole base develop of the files =="
RAWS=$(printf '%s:' "$@" "$TMP/kit24.dng")
VELT_BENCH_RAWS=$RAWS "$BENCH" --benchmark_filter='BM_DevelopFile' --benchmark_min_time=1 --benchmark_repetitions=3 \
    2>/dev/null | fastest_lines

echo "== bench_demosaic: 24-megapixel kit frame, one benchmark per process =="
for b in 'BM_Bilinear/1/' 'BM_Bilinear/0/' 'BM_Rcd/1/' 'BM_Rcd/0/' 'BM_Half/1/' 'BM_Half/0/' \
         'BM_Binned/1/256/' 'BM_Binned/1/1500/' 'BM_DevelopKit/1/1/' 'BM_DevelopKit/0/1/'; do
    "$BENCH" --benchmark_filter="^$b" --benchmark_min_time=1 --benchmark_repetitions=3 2>/dev/null | fastest_lines
done
bench_machine end
