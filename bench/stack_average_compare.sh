#!/bin/sh
# The registered average against Siril (siril-cli) on the same frames: 20
# frames of 8 megapixels (3456 x 2304) of a synthetic star field, each
# turned and moved by a known sub-pixel amount, with noise.
#
# Usage: bench/stack_average_compare.sh BUILD_DIR [RUNS]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures); RUNS (default 3) runs of each side.
#
# Ours: bench_stack_average --run, which reads the 32-bit float TIFFs,
# registers every frame to the first and averages them (default options:
# search 64, bicubic), and prints the worst error of the shifts it found.
# Siril: link the same frames as 32-bit float FITS (no copy), register
# them (global star alignment) and stack them by a mean without
# rejection or normalisation. Both read their files from the page cache
# and hold the result in memory; Siril also writes its registered frames
# and its stack. hyperfine times both side by side; /usr/bin/time -v gives
# each one's peak resident size.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-3}
BENCH=$BUILD/bench/bench_stack_average
if ! command -v siril-cli >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends siril >/dev/null ||
        { echo "siril-cli is missing: apt-get install siril" >&2; exit 1; }
fi
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --write-frames "$TMP/frames"
mkdir "$TMP/siril" "$TMP/home"
for f in "$TMP"/frames/f*.fits; do ln -s "$f" "$TMP/siril/"; done
cat > "$TMP/siril/stack.ssf" <<'SSF'
requires 1.0.0
set32bits
setext fits
link f -out=seq
cd seq
register f
stack r_f mean none -nonorm
close
SSF
SIRIL="cd $TMP/siril && HOME=$TMP/home siril-cli -s stack.ssf >$TMP/siril.log 2>&1"

echo "== one run each, checked =="
"$BENCH" --run "$TMP/frames"
rm -rf "$TMP/siril/seq"
sh -c "$SIRIL"
grep -E "registered|Stacked sequence" "$TMP/siril.log"

echo "== peak resident size =="
/usr/bin/time -v "$BENCH" --run "$TMP/frames" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */ours (kB): /p'
rm -rf "$TMP/siril/seq"
/usr/bin/time -v sh -c "$SIRIL" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */siril (kB): /p'

echo "== time =="
hyperfine --runs "$RUNS" --prepare "rm -rf $TMP/siril/seq" \
    -n ours "$BENCH --run $TMP/frames" \
    -n siril "$SIRIL"
bench_machine end
