#!/bin/sh
# The export of one photograph against darktable-cli and rawtherapee-cli:
# the Canon EOS 30D CR2 of Debian's rawtran-doc (or the RAW given) developed
# at full size and written as a JPEG of quality 90 by each program, every
# run a whole process, the three timed side by side by hyperfine (median of
# 5 runs after one warm-up), first on all cores, then on one thread
# (OMP_NUM_THREADS=1 for the peers, --threads 1 for ours). Prints the
# medians and how many times as long each peer takes as ours.
#
# On all cores the peers run with OMP_WAIT_POLICY=passive: on a busy
# machine OpenMP's spinning waits otherwise take the processors from the
# threads doing the work (rawtherapee-cli then takes minutes instead of
# seconds); on an idle machine it changes next to nothing.
#
# Usage: bench/export_compare.sh BUILD_DIR [RAW FILE]
#   BUILD_DIR is a build made with -DVELT_BENCH=ON (Release for real
#   figures). darktable and rawtherapee are installed with apt-get when
#   missing (root, or sudo).
#
# Every program works on its own copy of the RAW in a temporary folder with
# HOME pointed there: darktable with a configuration folder of its own, an
# in-memory library, OpenCL off and files overwritten; rawtherapee with its
# default profile (-d) and overwriting (-Y); ours with the default export
# settings and the default edit.
set -eu
. "$(dirname "$0")/machine.sh"
bench_machine start
BUILD=${1:?usage: $0 BUILD_DIR [RAW FILE]}
shift
OURS=$(cd "$BUILD" && pwd)/bench/velt_export_one
[ -x "$OURS" ] || { echo "$OURS is missing: configure $BUILD with -DVELT_BENCH=ON and build it" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing: apt-get install hyperfine" >&2; exit 1; }

missing=""
command -v darktable-cli >/dev/null || missing="$missing darktable"
command -v rawtherapee-cli >/dev/null || missing="$missing rawtherapee"
if [ -n "$missing" ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    echo "installing$missing" >&2
    $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends $missing >&2
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
mkdir -p "$TMP/home" "$TMP/velt" "$TMP/dt" "$TMP/rt" "$TMP/dtconf"
if [ $# -ge 1 ]; then
    cp "$1" "$TMP/photo.${1##*.}"
    RAW=$TMP/photo.${1##*.}
else
    (cd "$TMP" && apt-get download rawtran-doc >/dev/null 2>&1 && dpkg-deb -x rawtran-doc_*.deb deb) ||
        { echo "apt-get download rawtran-doc failed: is the package archive reachable?" >&2; exit 1; }
    cp "$TMP/deb/usr/share/doc/rawtran/IMG_5952.CR2" "$TMP/photo.CR2"
    RAW=$TMP/photo.CR2
fi
export HOME="$TMP/home" XDG_CONFIG_HOME="$TMP/home/.config" XDG_CACHE_HOME="$TMP/home/.cache"
export XDG_DATA_HOME="$TMP/home/.local/share"
CPUS=$(nproc)

# run LABEL THREADS: the three programs side by side; prints their medians.
run() {
    label=$1
    threads=$2
    if [ "$threads" = all ]; then
        peers="OMP_WAIT_POLICY=passive "
        ours_threads=0
    else
        peers="OMP_NUM_THREADS=$threads "
        ours_threads=$threads
    fi
    hyperfine --style basic --runs 5 --warmup 1 --export-csv "$TMP/$label.csv" \
        -n veltrano "'$OURS' --threads $ours_threads '$RAW' '$TMP/velt'" \
        -n darktable "${peers}darktable-cli '$RAW' '$TMP/dt/out.jpg' --core --configdir '$TMP/dtconf' --library :memory: --disable-opencl --conf plugins/imageio/storage/disk/overwrite=1 --conf plugins/imageio/format/jpeg/quality=90" \
        -n rawtherapee "${peers}rawtherapee-cli -Y -d -j90 -o '$TMP/rt/out.jpg' -c '$RAW'" >&2
    # CSV: command,mean,stddev,median,user,system,min,max
    awk -F, -v label="$label" 'NR > 1 { m[$1] = $4 }
        END {
            printf "%s: medians veltrano %.3f s, darktable %.3f s, rawtherapee %.3f s; ", label, m["veltrano"], m["darktable"], m["rawtherapee"]
            printf "darktable takes %.2fx, rawtherapee %.2fx as long as veltrano\n", m["darktable"] / m["veltrano"], m["rawtherapee"] / m["veltrano"]
        }' "$TMP/$label.csv"
}

echo "photograph: $(basename "$RAW") ($(stat -c %s "$RAW") bytes), $CPUS logical processors"
run "all cores" all
run "one thread" 1
for f in "$TMP/velt/photo.jpg" "$TMP/dt/out.jpg" "$TMP/rt/out.jpg"; do
    if [ -f "$f" ]; then echo "$(basename "$(dirname "$f")")/$(basename "$f"): $(stat -c %s "$f") bytes"; fi
done
bench_machine end
