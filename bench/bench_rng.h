/* The benchmarks' random numbers: SplitMix64 and a normal draw, so that
 * their frames are the same on every run. Made as Rng r{seed}. */
#ifndef BENCH_RNG_H
#define BENCH_RNG_H

#include <algorithm>
#include <cmath>
#include <cstdint>

struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
    double normal()
    {
        double u1 = std::max(uniform(), 1e-300), u2 = uniform();
        return sqrt(-2.0 * log(u1)) * cos(2.0 * M_PI * u2);
    }
};

#endif
