#!/bin/sh
# The crop tool's hand-over: how long one step of a crop drag takes to reach
# the develop view (a crop change of the crop-tool kind, without a render),
# as the preview self test times it over 30 steps on the Canon G2 colour
# checker. Each run starts the whole program under a private Xvfb with an
# empty home (HOME, XDG_* and TMPDIR in a fresh folder and a fresh copy of
# the photographs every run), held to two processors. The figure to keep is
# the mean of the runs' means; a step fits inside a 60 Hz frame at 16 ms or
# less. Reported only: nothing here passes or fails on the time.
#
# Usage: bench/crop_handover.sh BUILD_DIR [RUNS]
#   BUILD_DIR holds veltrano (a Release build gives the figure to keep; a
#   test build with the sanitizers runs too, several times slower). RUNS is
#   the number of runs (default 3). The photographs come from the shared
#   test data (VELT_SHARED_DATA, else ../shared/data beside the tree).
set -eu
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-3}
PROGRAM=$(cd "$BUILD" && pwd)/veltrano
[ -x "$PROGRAM" ] || { echo "no veltrano in $BUILD" >&2; exit 1; }
for tool in Xvfb taskset; do
    command -v $tool >/dev/null || { echo "$tool is missing (packages xvfb, util-linux)" >&2; exit 1; }
done
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SHARED=${VELT_SHARED_DATA:-$ROOT/../shared/data}
[ -f "$SHARED/raw/canon-powershot-g2-colorchecker.crw" ] || { echo "no shared test data at $SHARED" >&2; exit 1; }
TMP=$(mktemp -d)
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
bench_start_xvfb "$TMP" -dpi 96
export TZ=UTC ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0
export LD_LIBRARY_PATH="$ROOT/.deps/onnxruntime-1.31.1${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

H=$TMP/home
run=1
while [ $run -le "$RUNS" ]; do
    rm -rf "$H"
    mkdir -p "$H/photographs" "$H/.config/veltrano" "$H/.local/share" "$H/.cache" "$H/tmp"
    cp "$SHARED/raw/canon-powershot-g2-colorchecker.crw" "$H/photographs/01-colour-checker.crw"
    cp "$SHARED/raw/canon-powershot-s40.crw" "$H/photographs/02-s40.crw"
    cp "$SHARED/jpeg/nikon-d90.jpg" "$H/photographs/03-d90.jpg"
    chmod u+w "$H"/photographs/*
    printf '{\n\t"develop_keep": 3\n}\n' >"$H/.config/veltrano/settings.json"
    HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache TMPDIR=$H/tmp \
        taskset -c 0,1 "$PROGRAM" --accel=cpu --selftest-preview "$H/photographs/01-colour-checker.crw" \
        >"$TMP/out.$run" 2>/dev/null || true
    line=$(grep -m 1 '^crop: [0-9]* steps' "$TMP/out.$run" || true)
    [ -n "$line" ] || { echo "run $run: the preview self test printed no crop timing" >&2; exit 1; }
    echo "run $run: ${line#crop: }"
    run=$((run + 1))
done
cat "$TMP"/out.* | /usr/bin/python3 -c '
import re, sys
means = [float(m.group(1)) for m in re.finditer(r"^crop: \d+ steps, .*mean ([0-9.]+) ms", sys.stdin.read(), re.M)]
mean = sum(means) / len(means)
verdict = "fits" if mean <= 16.0 else "does NOT fit"
print(f"crop hand-over: mean {mean:.1f} ms over {len(means)} runs ({verdict} a 60 Hz frame)")
'
