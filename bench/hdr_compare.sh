#!/bin/sh
# HDR merge speed against Hugin's align_image_stack (-a) followed by enfuse
# on the same three brackets.
#
# Usage: bench/hdr_compare.sh BUILD_DIR [RAW FILE]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real figures).
#   RAW FILE defaults to the shared Canon PowerShot S40 CRW.
#
# The RAW's sensor counts are written as three DNGs at +2, 0 and -2 EV by
# bench_hdr_merge --brackets (the tests' DNG writer). Ours: one whole
# process of bench_hdr_merge --merge on the DNGs: decoding, AMaZE demosaic,
# frame corrections, alignment with turns, ghost removal, local tone
# mapping, the develop and a 16-bit TIFF. The peer: the same DNGs made into
# 16-bit TIFFs by LibRaw's dcraw_emu -T -6 beforehand (not timed), then
# align_image_stack -a and enfuse, timed together and each alone. hyperfine
# runs each command 5 times after a warm-up; compare the medians (the
# machine may be shared). hugin-tools and enfuse are installed when missing.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RAW FILE]}
ROOT=$(cd "$(dirname "$0")/.." && pwd)
RAW=${2:-$ROOT/../shared/data/raw/canon-powershot-s40.crw}
BENCH=$BUILD/bench/bench_hdr_merge
[ -x "$BENCH" ] || { echo "$BENCH is missing: build with -DVELT_BENCH=ON" >&2; exit 1; }
for tool in dcraw_emu hyperfine; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done
if ! command -v align_image_stack >/dev/null || ! command -v enfuse >/dev/null; then
    apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends hugin-tools enfuse
fi
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

"$BENCH" --brackets "$RAW" "$TMP" >/dev/null
for i in 1 2 3; do dcraw_emu -T -6 "$TMP/bracket-$i.dng"; done
DNGS="$TMP/bracket-1.dng $TMP/bracket-2.dng $TMP/bracket-3.dng"
TIFFS="$TMP/bracket-1.dng.tiff $TMP/bracket-2.dng.tiff $TMP/bracket-3.dng.tiff"
ALIGN="align_image_stack -a $TMP/al_ $TIFFS"
FUSE="enfuse -o $TMP/fused.tif $TMP/al_0000.tif $TMP/al_0001.tif $TMP/al_0002.tif"
$ALIGN >/dev/null 2>&1 # aligned frames for the enfuse-alone runs

echo "== $(basename "$RAW"), three brackets at +2, 0 and -2 EV =="
hyperfine --warmup 1 --runs 5 --style basic --export-json "$TMP/times.json" \
    --prepare "rm -f $TMP/bracket-1-hdr.tif $TMP/bracket-1-hdr-1.tif" \
    -n veltrano "$BENCH --merge $DNGS" \
    -n align_image_stack+enfuse "sh -c '$ALIGN && $FUSE'" \
    -n align_image_stack "$ALIGN" \
    -n enfuse "$FUSE"
python3 - "$TMP/times.json" <<'EOF'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
med = {k: v["median"] for k, v in r.items()}
print("medians: " + ", ".join(f"{k} {v:.2f} s" for k, v in med.items()))
peer = med["align_image_stack"] + med["enfuse"]
print(f"veltrano / (align_image_stack + enfuse) = {med['veltrano'] / peer:.2f}")
print(f"veltrano / (align_image_stack && enfuse in one run) = {med['veltrano'] / med['align_image_stack+enfuse']:.2f}")
EOF
bench_machine end
