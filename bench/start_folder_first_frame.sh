#!/bin/sh
# Start to first frame on a folder: the whole program from exec to its
# screenshot self test's PNG (start-up, the folder of 200 generated JPEGs
# opened, the first frame drawn, the shut-down), under a private Xvfb, with
# an empty home (HOME, XDG_* and TMPDIR in a fresh folder before every run,
# so the catalog and the caches start empty), held to two processors. The
# figure to keep is the mean; it should stay at or under 1.5 s.
#
# Usage: bench/start_folder_first_frame.sh BUILD_DIR
#   BUILD_DIR holds veltrano, built with -DCMAKE_BUILD_TYPE=Release.
set -eu
BUILD=${1:?usage: $0 BUILD_DIR}
PROGRAM=$(cd "$BUILD" && pwd)/veltrano
[ -x "$PROGRAM" ] || { echo "no veltrano in $BUILD" >&2; exit 1; }
for tool in hyperfine Xvfb taskset convert; do
    command -v $tool >/dev/null || { echo "$tool is missing (packages hyperfine, xvfb, util-linux, imagemagick)" >&2; exit 1; }
done
TMP=$(mktemp -d)
XVFB_PID=
cleanup() {
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$TMP"
}
trap cleanup EXIT

. "$(dirname "$0")/xvfb.sh"
bench_start_xvfb "$TMP"
# (a sanitizer build would otherwise fail every run on the GL driver's leaks)
export ASAN_OPTIONS=detect_leaks=0

# 200 JPEGs of 640 x 426, each a different plasma
mkdir -p "$TMP/photos"
i=0
while [ $i -lt 200 ]; do
    convert -seed $i -size 64x43 plasma: -resize '640x426!' -quality 85 "$TMP/photos/frame-$(printf %03d $i).jpg"
    i=$((i + 1))
done

H=$TMP/home
cat > "$TMP/run.sh" <<RUN
#!/bin/sh
HOME=$H XDG_CONFIG_HOME=$H/.config XDG_DATA_HOME=$H/.local/share XDG_CACHE_HOME=$H/.cache TMPDIR=$H/tmp \\
    exec taskset -c 0,1 "$PROGRAM" --selftest-shot=$H/frame.png "$TMP/photos"
RUN
chmod +x "$TMP/run.sh"
hyperfine --warmup 1 --runs 10 --style basic --export-json "$TMP/times.json" \
    --prepare "rm -rf $H && mkdir -p $H/.config $H/.local/share $H/.cache $H/tmp" \
    -n "veltrano start to first frame on 200 JPEGs" "$TMP/run.sh"
/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
verdict = "within" if r["mean"] <= 1.5 else "OVER"
print(f"start to first frame on 200 JPEGs: mean {r['mean']:.3f} s, sd {r['stddev']:.3f} s ({verdict} the 1.5 s budget)")
PY
