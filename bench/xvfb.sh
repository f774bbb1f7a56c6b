# Sourced by the benchmark scripts that start the whole program: a private
# Xvfb on a free display (it writes the number it picked on descriptor 3),
# its pid in XVFB_PID for the script's own clean-up, DISPLAY and Mesa's
# software renderer exported.
#
#   bench_start_xvfb SCRATCH_DIR [more Xvfb arguments]
bench_start_xvfb() {
    xvfb_dir=$1
    shift
    Xvfb -displayfd 3 -screen 0 1600x1000x24 "$@" -nolisten tcp 3>"$xvfb_dir/display" >/dev/null 2>&1 &
    XVFB_PID=$!
    xvfb_tries=0
    while [ ! -s "$xvfb_dir/display" ]; do
        xvfb_tries=$((xvfb_tries + 1))
        [ $xvfb_tries -gt 100 ] && { echo "Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    DISPLAY=:$(cat "$xvfb_dir/display")
    export DISPLAY LIBGL_ALWAYS_SOFTWARE=1
}
