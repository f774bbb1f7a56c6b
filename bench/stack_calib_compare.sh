#!/bin/sh
# A master bias of 20 frames of 24 megapixels (6000 x 4000 16-bit Bayer
# FITS files, 960 MB of counts) against the cost of its bytes and against
# Siril (siril-cli) on the same files.
#
# Usage: bench/stack_calib_compare.sh BUILD_DIR [RUNS] [FOLDER]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures); RUNS (default 3) runs of each command; FOLDER (default a new
#   temporary folder) is where the frames, the frame cache and dd's file go:
#   give a folder on the disk to measure.
#
# ours:    bench_stack_calib --master: reads the 20 files, writes them to
#          the frame cache, reads it back in strips and combines every
#          photosite by winsorized clipping (kappa 3), as a master is built.
# dd:      writes the same 960 MB to the same folder (page cache, as the
#          frame cache writes); dd-sync waits until they are on the disk.
# siril:   stack bias rej w 3 3 -nonorm on the same files.
# hyperfine times them side by side; /usr/bin/time -v gives the peak
# resident sizes.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RUNS] [FOLDER]}
RUNS=${2:-3}
BENCH=$BUILD/bench/bench_stack_calib
if ! command -v siril-cli >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends siril >/dev/null ||
        { echo "siril-cli is missing: apt-get install siril" >&2; exit 1; }
fi
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
if [ $# -ge 3 ]; then
    TMP=$3
    mkdir -p "$TMP"
else
    TMP=$(mktemp -d)
    trap 'rm -rf "$TMP"' EXIT
fi
"$BENCH" --write-frames "$TMP/frames"
mkdir -p "$TMP/home"
cat > "$TMP/master.ssf" <<'SSF'
requires 1.0.0
setext fits
stack bias rej w 3 3 -nonorm
close
SSF
SIRIL="cd $TMP/frames && HOME=$TMP/home siril-cli -s $TMP/master.ssf >$TMP/siril.log 2>&1"
CLEAN="rm -rf $TMP/frames/work $TMP/dd.bin $TMP/frames/bias_stacked.fits $TMP/frames/bias_.seq"

echo "== one run each =="
sh -c "$CLEAN"
"$BENCH" --master "$TMP/frames"
sh -c "$SIRIL"
grep -E "Stacked sequence|Execution time" "$TMP/siril.log" || true

echo "== peak resident size =="
sh -c "$CLEAN"
/usr/bin/time -v "$BENCH" --master "$TMP/frames" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */ours (kB): /p'
sh -c "$CLEAN"
/usr/bin/time -v sh -c "$SIRIL" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */siril (kB): /p'

echo "== time =="
hyperfine --runs "$RUNS" --prepare "$CLEAN" \
    -n ours "$BENCH --master $TMP/frames" \
    -n dd "dd if=/dev/zero of=$TMP/dd.bin bs=1000000 count=960" \
    -n dd-sync "dd if=/dev/zero of=$TMP/dd.bin bs=1000000 count=960 conv=fdatasync" \
    -n siril "$SIRIL"
bench_machine end
