#!/bin/sh
# Focus stacking against Hugin's tools on the same frames: 8 frames of 8
# megapixels (3456 x 2304, 16-bit RGB TIFF) of a synthetic textured scene
# with a depth at every place, each focused one step further and magnified
# a little more.
#
# Usage: bench/stack_focus_compare.sh BUILD_DIR [RUNS]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures); RUNS (default 3) runs of each side.
#
# Ours: bench_stack_focus --run, which does what the image-stack job does
# in focus mode (PMax, crop on): reads the TIFFs, matches neighbours,
# blends, develops and writes the 16-bit TIFF result. The peer:
# align_image_stack -m (magnification optimised, aligned TIFFs written)
# followed by enfuse --hard-mask on local contrast alone, which writes its
# fused TIFF. hyperfine times both side by side; /usr/bin/time -v gives
# each one's peak resident size.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-3}
BENCH=$BUILD/bench/bench_stack_focus
for tool in align_image_stack enfuse; do
    if ! command -v $tool >/dev/null; then
        apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends hugin-tools enfuse >/dev/null ||
            { echo "$tool is missing: apt-get install hugin-tools enfuse" >&2; exit 1; }
    fi
done
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --write-frames "$TMP/frames"
mkdir "$TMP/peer"
FRAMES=$(ls "$TMP"/frames/focus*.tif | tr '\n' ' ')
PEER="cd $TMP/peer && align_image_stack -m -a a_ $FRAMES >$TMP/peer.log 2>&1 && \
enfuse --hard-mask --contrast-weight=1 --exposure-weight=0 --saturation-weight=0 -o fused.tif a_*.tif >>$TMP/peer.log 2>&1"
OURS="$BENCH --run $TMP/frames && rm -f $TMP/frames/focus00-stack*"

echo "== one run each, checked =="
sh -c "$OURS"
sh -c "$PEER"
ls -l "$TMP/peer/fused.tif"

echo "== peak resident size =="
/usr/bin/time -v sh -c "$OURS" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */ours (kB): /p'
/usr/bin/time -v sh -c "$PEER" 2>&1 | sed -n 's/.*Maximum resident set size (kbytes): */peer (kB): /p'

echo "== time =="
hyperfine --runs "$RUNS" --prepare "rm -f $TMP/peer/*.tif $TMP/frames/focus00-stack*" \
    -n ours "$OURS" \
    -n align_image_stack+enfuse "$PEER"
bench_machine end
