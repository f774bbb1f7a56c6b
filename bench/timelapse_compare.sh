#!/bin/sh
# A timelapse of 100 photographs (1920 x 1080 PNG files) into a 1080p H.264
# video at 30 fps, one frame each, against plain ffmpeg encoding the same
# files with the same encoder and settings (libx264, CRF 19, preset medium,
# yuv420p). Both are whole processes timed side by side by hyperfine
# (median of 3 runs after one warm-up); ours runs twice: developing every
# photograph as an export does, and in draft mode (from the files
# themselves, nothing developed). Prints the medians and our overhead over
# ffmpeg in per cent.
#
# Usage: bench/timelapse_compare.sh BUILD_DIR
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures). The photographs are made by ffmpeg's test source.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR}
OURS=$(cd "$BUILD" && pwd)/bench/velt_timelapse
[ -x "$OURS" ] || { echo "$OURS is missing: configure $BUILD with -DVELT_BENCH=ON and build it" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing: apt-get install ffmpeg" >&2; exit 1; }

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/frames" "$TMP/tmp"
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_CACHE_HOME="$TMP/home/.cache"
export XDG_DATA_HOME="$TMP/home/.local/share" TMPDIR="$TMP/tmp"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 100 \
    -start_number 0 "$TMP/frames/f_%03d.png"

hyperfine --warmup 1 --runs 3 --export-json "$TMP/times.json" \
    -n ffmpeg "ffmpeg -hide_banner -loglevel error -y -framerate 30 -i $TMP/frames/f_%03d.png -an -c:v libx264 -pix_fmt yuv420p -crf 19 -preset medium -movflags +faststart $TMP/ffmpeg.mp4" \
    -n veltrano "$OURS $TMP/frames $TMP/ours.mp4" \
    -n veltrano-draft "$OURS --draft $TMP/frames $TMP/draft.mp4" >&2

/usr/bin/python3 - "$TMP/times.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
base = r["ffmpeg"]
for name in ("ffmpeg", "veltrano", "veltrano-draft"):
    print("%-15s %8.3f s  %+6.1f %%" % (name, r[name], (r[name] / base - 1) * 100))
PY
bench_machine end
