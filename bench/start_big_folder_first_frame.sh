#!/bin/sh
# Start to first frame on a big folder: the program started on a folder of
# empty .jpg files (20,000 unless told otherwise), or on a folder given,
# timed by its own log line "first frame %.3f s after the start", under a
# private Xvfb, with an empty home before every start (HOME, XDG_* and
# TMPDIR in a fresh folder, so the catalog and the caches start empty),
# held to two processors (BENCH_CPUS, "0,1" unless set). Each start is
# ended once the line is written (or after 120 s without it). The figure
# to keep is the median; a folder of 20,000 files should show its first
# frame within 2 s.
#
# Usage: bench/start_big_folder_first_frame.sh BUILD_DIR [FILES | FOLDER] [RUNS]
#   BUILD_DIR holds veltrano, built with -DCMAKE_BUILD_TYPE=Release.
#   FILES     the number of empty .jpg files to make (20000);
#   FOLDER    instead, a folder whose files are copied and opened.
#   RUNS      starts to time (5).
set -eu
BUILD=${1:?usage: $0 BUILD_DIR [FILES | FOLDER] [RUNS]}
WHAT=${2:-20000}
RUNS=${3:-5}
CPUS=${BENCH_CPUS:-0,1}
PROGRAM=$(cd "$BUILD" && pwd)/veltrano
[ -x "$PROGRAM" ] || { echo "no veltrano in $BUILD" >&2; exit 1; }
for tool in Xvfb taskset; do
    command -v $tool >/dev/null || { echo "$tool is missing (packages xvfb, util-linux)" >&2; exit 1; }
done
TMP=$(mktemp -d)
XVFB_PID=
RUN_PID=
cleanup() {
    [ -n "$RUN_PID" ] && kill "$RUN_PID" 2>/dev/null || true
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
bench_start_xvfb "$TMP"
# (a sanitizer build would otherwise fail every run on the GL driver's leaks)
export ASAN_OPTIONS=detect_leaks=0

mkdir -p "$TMP/photos"
if [ -d "$WHAT" ]; then
    cp -p "$WHAT"/* "$TMP/photos/"
    SHOWN="$(ls "$TMP/photos" | wc -l) files of $WHAT"
else
    (cd "$TMP/photos" && seq -f 'frame-%05g.jpg' 1 "$WHAT" | xargs touch)
    SHOWN="$WHAT empty .jpg files"
fi
ACCEL=
"$PROGRAM" --help 2>&1 | grep -q -- '--accel' && ACCEL=--accel=cpu

H=$TMP/home
: > "$TMP/figures"
run=0
while [ $run -lt "$RUNS" ]; do
    run=$((run + 1))
    rm -rf "$H" && mkdir -p "$H/.config" "$H/.local/share" "$H/.cache" "$H/tmp"
    HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache TMPDIR=$H/tmp \
        taskset -c "$CPUS" "$PROGRAM" $ACCEL "$TMP/photos" 2>"$TMP/log" &
    RUN_PID=$!
    waited=0
    while ! grep -q 'first frame .* s after the start' "$TMP/log" 2>/dev/null; do
        kill -0 "$RUN_PID" 2>/dev/null || break
        waited=$((waited + 1))
        [ $waited -gt 1200 ] && break
        sleep 0.1
    done
    kill "$RUN_PID" 2>/dev/null || true
    wait "$RUN_PID" 2>/dev/null || true
    RUN_PID=
    figure=$(sed -n 's/.*first frame \([0-9.]*\) s after the start.*/\1/p' "$TMP/log" | head -n 1)
    if [ -z "$figure" ]; then
        echo "start $run: no first frame logged; the log ends:" >&2
        tail -n 5 "$TMP/log" >&2
        exit 1
    fi
    echo "start $run: first frame $figure s"
    echo "$figure" >> "$TMP/figures"
done
/usr/bin/python3 - "$TMP/figures" "$SHOWN" "$CPUS" <<'PY'
import statistics, sys
xs = [float(line) for line in open(sys.argv[1]) if line.strip()]
print(f"first frame on {sys.argv[2]}, processors {sys.argv[3]}: median {statistics.median(xs):.3f} s "
      f"(lowest {min(xs):.3f}, highest {max(xs):.3f}, {len(xs)} starts)")
PY
