#!/bin/sh
# A deep-sky stack of 20 RGGB lights of 3000 x 2000 calibrated with 5 bias
# frames and 5 flats (16-bit Bayer FITS files) against Siril (siril-cli) on
# the same files, on all cores and on two (taskset -c 0,1).
#
# Usage: bench/stack_deepsky_compare.sh BUILD_DIR [RUNS] [FOLDER]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures); RUNS (default 5) runs of each command, of which hyperfine
#   reports the median; FOLDER (default a new temporary folder) is where
#   the frames and both programs' work files go.
#
# ours:   bench_stack_deepsky --stack: the stack run of the lights with the
#         bias and flat lists (masters built, lights calibrated, debayered
#         by RCD, registered on their stars, cached and combined by
#         winsorized sigma clipping 3/3), result written beside them.
# siril:  convert, stack the bias, preprocess and stack the flats,
#         preprocess the lights with both masters and -debayer, register,
#         stack rej w 3 3 -norm=addscale -output_norm.
# hyperfine times them side by side; /usr/bin/time -v gives the peak
# resident sizes; the star finder measures both results (FWHM, noise).
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RUNS] [FOLDER]}
RUNS=${2:-5}
BENCH=$BUILD/bench/bench_stack_deepsky
if ! command -v siril-cli >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends siril >/dev/null ||
        { echo "siril-cli is missing: apt-get install siril" >&2; exit 1; }
fi
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
if [ ! -x /usr/bin/time ]; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends time >/dev/null ||
        { echo "/usr/bin/time is missing: apt-get install time" >&2; exit 1; }
fi
if [ $# -ge 3 ]; then
    TMP=$3
    mkdir -p "$TMP"
else
    TMP=$(mktemp -d)
    trap 'rm -rf "$TMP"' EXIT
fi
"$BENCH" --write-frames "$TMP/frames"
mkdir -p "$TMP/home"
cat > "$TMP/deepsky.ssf" <<'SSF'
requires 1.0.0
setext fits
cd bias
convert bias -out=../process
cd ../flat
convert flat -out=../process
cd ../lights
convert light -out=../process
cd ../process
stack bias_ rej w 3 3 -nonorm -out=master_bias
preprocess flat_ -bias=master_bias
stack pp_flat_ rej w 3 3 -norm=mul -out=master_flat
preprocess light_ -bias=master_bias -flat=master_flat -cfa -equalize_cfa -debayer
register pp_light_
stack r_pp_light_ rej w 3 3 -norm=addscale -output_norm -out=result
close
SSF
F=$TMP/frames
SIRIL="cd $F && HOME=$TMP/home siril-cli -s $TMP/deepsky.ssf >$TMP/siril.log 2>&1"
OURS="$BENCH --stack $F"
CLEAN="rm -rf $F/process $F/lights/*-master-* $F/lights/*-stack* $F/lights/stack-*"

echo "== one run each, and the results measured alike =="
sh -c "$CLEAN"
$OURS
"$BENCH" --measure "$F/lights/light_01-stack.fits" || true
# siril converts every file of the lights' folder: ours must go first.
sh -c "$CLEAN"
sh -c "$SIRIL"
grep -E "Pixel rejection|Stacked sequence|Execution time" "$TMP/siril.log" || true
"$BENCH" --measure "$F/process/result.fits" || true

echo "== peak resident size =="
sh -c "$CLEAN"
/usr/bin/time -v $OURS 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */ours (kB): /p'
sh -c "$CLEAN"
/usr/bin/time -v sh -c "$SIRIL" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */siril (kB): /p'

echo "== time, all cores =="
hyperfine --runs "$RUNS" --prepare "$CLEAN" --export-json "$TMP/all.json" -n ours "$OURS" -n siril "$SIRIL"
echo "== time, two cores (taskset -c 0,1) =="
hyperfine --runs "$RUNS" --prepare "$CLEAN" --export-json "$TMP/two.json" -n ours "taskset -c 0,1 $OURS" \
    -n siril "taskset -c 0,1 sh -c '$SIRIL'"
for f in all two; do
    python3 -c "import json,sys; r={x['command']: x['median'] for x in json.load(open(sys.argv[1]))['results']}; \
print(sys.argv[2], 'median ours %.2f s, siril %.2f s, ratio %.2f' % (r['ours'], r['siril'], r['ours'] / r['siril']))" \
        "$TMP/$f.json" "$f"
done
bench_machine end
