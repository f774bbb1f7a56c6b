#!/bin/sh
# Whole-process develop speed against darktable-cli and rawtherapee-cli,
# with LibRaw's dcraw_emu as a reference, on the same RAW files, at one
# thread and at all of them.
#
# Usage: bench/develop_compare.sh BUILD_DIR [RUNS]
#   BUILD_DIR is a Release build made with -DVELT_BENCH=ON (it holds
#   bench/bench_develop_raw). RUNS is the number of rounds (default 5).
#
# Files: the Canon EOS 30D CR2 of Debian's rawtran-doc (8.2 MP, fetched with
# apt-get download), and a 24-megapixel (6000 x 4000) DNG of the same
# camera's sensor counts mirrored out to that size (bench_develop_raw
# --tile-dng), so that the cost per megapixel can be compared.
#
# Each program opens the RAW, develops it and writes an 8-bit JPEG of
# quality 90 with 4:2:0 chroma:
#   ours        bench_develop_raw: RCD base develop, the default edit, sRGB
#   darktable   darktable-cli --core --disable-opencl, a temporary config
#               folder and an in-memory library (its default processing)
#   rawtherapee rawtherapee-cli with the neutral profile (no -d, no -p)
#   dcraw_emu   LibRaw's default develop to a PPM (a reference only)
# Threads: ours through --threads, the peers through OMP_NUM_THREADS (and
# darktable's -t), all with OMP_WAIT_POLICY=PASSIVE so that idle OpenMP
# threads do not spin. The programs run interleaved (ours, darktable,
# rawtherapee, dcraw_emu, then again), RUNS rounds after one warm-up round;
# each figure is the median of the rounds: wall seconds and peak resident
# memory (/usr/bin/time). The ratio is the peer's median over ours.
#
# darktable, rawtherapee, libraw-bin and time are installed as Debian
# packages when missing (as root, or through sudo).
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RUNS]}
RUNS=${2:-5}
OURS=$(cd "$BUILD" && pwd)/bench/bench_develop_raw
[ -x "$OURS" ] || { echo "$OURS is missing: build with -DVELT_BENCH=ON" >&2; exit 1; }

# ---- peers ----
missing=""
command -v darktable-cli >/dev/null || missing="$missing darktable"
command -v rawtherapee-cli >/dev/null || missing="$missing rawtherapee"
command -v dcraw_emu >/dev/null || missing="$missing libraw-bin"
[ -x /usr/bin/time ] || missing="$missing time"
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" = 0 ] || SUDO=sudo
    echo "installing$missing" >&2
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends $missing >&2
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
export OMP_WAIT_POLICY=PASSIVE

# ---- files ----
(cd "$TMP" && apt-get download rawtran-doc >/dev/null 2>&1 && dpkg-deb -x rawtran-doc_*.deb x) || {
    echo "apt-get download rawtran-doc failed: is the package archive reachable?" >&2
    exit 1
}
CR2=$TMP/IMG_5952.CR2
mv "$TMP/x/usr/share/doc/rawtran/IMG_5952.CR2" "$CR2"
rm -rf "$TMP/x" "$TMP"/rawtran-doc_*.deb
DNG=$TMP/tiled-24mp.dng
"$OURS" --tile-dng "$CR2" 6000 4000 "$DNG"

# ---- one run ----
# run NAME FILE THREADS: appends "seconds kilobytes" to $TMP/NAME-THREADS-FILE.
run() {
    name=$1 file=$2 t=$3
    out=$TMP/out-$name
    rm -f "$out".jpg "$out".ppm
    case $name in
    ours) set -- "$OURS" --threads "$t" "$file" "$out.jpg" ;;
    darktable)
        set -- darktable-cli "$file" "$out.jpg" --core --disable-opencl --configdir "$TMP/dt-config" \
            --library :memory: -t "$t" --conf plugins/imageio/format/jpeg/quality=90 ;;
    rawtherapee) set -- env HOME="$TMP/rt-home" rawtherapee-cli -o "$out.jpg" -q -Y -j90 -js1 -c "$file" ;;
    dcraw_emu) set -- dcraw_emu -Z "$out.ppm" "$file" ;;
    esac
    OMP_NUM_THREADS=$t /usr/bin/time -f '%e %M' -o "$TMP/time" "$@" >/dev/null 2>&1 || {
        echo "$name failed on $(basename "$file") at $t threads" >&2
        return 1
    }
    [ -s "$out.jpg" ] || [ -s "$out.ppm" ] || { echo "$name wrote nothing" >&2; return 1; }
    tail -n 1 "$TMP/time" >>"$TMP/$name-$t-$(basename "$file")"
}

# median COLUMN FILE
median() {
    cut -d ' ' -f "$1" "$2" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

PEERS="darktable rawtherapee dcraw_emu"
CPUS=$(nproc)
echo "$RUNS rounds, median of each; wall seconds, peak resident MB; ratio = peer time / ours"
for file in "$CR2" "$DNG"; do
    base=$(basename "$file")
    for t in 1 "$CPUS"; do
        for round in $(seq 0 "$RUNS"); do
            for name in ours $PEERS; do run "$name" "$file" "$t"; done
            if [ "$round" = 0 ]; then # warm-up round, not counted
                for name in ours $PEERS; do rm -f "$TMP/$name-$t-$base"; done
            fi
        done
        ours_s=$(median 1 "$TMP/ours-$t-$base")
        ours_mb=$(echo "$(median 2 "$TMP/ours-$t-$base") / 1024" | bc)
        printf '%s, %s thread(s): ours %.2f s, %s MB\n' "$base" "$t" "$ours_s" "$ours_mb"
        for name in $PEERS; do
            s=$(median 1 "$TMP/$name-$t-$base")
            mb=$(echo "$(median 2 "$TMP/$name-$t-$base") / 1024" | bc)
            printf '    %-12s %.2f s, %s MB, ratio %.2fx\n' "$name" "$s" "$mb" "$(echo "$s / $ours_s" | bc -l)"
        done
    done
done
bench_machine end
