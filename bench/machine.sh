# Sourced by every *_compare.sh: one line that says where the figures were
# measured, printed beside each script's table (at its start and at its
# end), so that two runs on different machines or under different loads can
# be told apart. Ratios against a peer move with the processor's model and
# vector units, the number of cores and whatever else the machine was doing.
#
#   bench_machine start|end
bench_machine() {
    if [ "$1" = start ]; then
        model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
        # The vector extensions among the processor's flags, in the order the processor lists them.
        vectors=$(sed -n 's/^flags[[:space:]]*: //p' /proc/cpuinfo | head -n 1 | tr ' ' '\n' |
            grep -E '^(sse2|ssse3|sse4_1|sse4_2|avx|avx2|fma|f16c|avx512[a-z0-9_]*|amx[a-z0-9_]*|neon|asimd)$' |
            tr '\n' ' ' | sed 's/ $//')
        echo "machine: ${model:-unknown processor}; vector extensions: ${vectors:-none}; $(nproc) cores" \
             "($(grep -c '^processor' /proc/cpuinfo) logical processors in all)"
    fi
    echo "load average at $1: $(cut -d ' ' -f 1-3 /proc/loadavg)"
}
