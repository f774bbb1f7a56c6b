/* pipe_kernel: what the hot loops of the pipe module share and nobody
 * else uses: the mark that builds a loop for AVX2 beside the plain x86-64
 * form (chosen once at run time by the processor), minimum and maximum
 * that the compiler can inline and vectorise, and the power function of the
 * gamma luminance.
 *
 * Every helper gives the same bits on every form: the AVX2 form has no
 * fused multiply-add (that is a separate processor feature the mark does
 * not ask for), and a loop vectorised across pixels does each pixel's
 * arithmetic in the same order as the plain loop. Pure functions; any
 * thread. */
#ifndef PIPE_KERNEL_H
#define PIPE_KERNEL_H

#include <cstdint>
#include <cstring>

/* A loop built twice, for AVX2 and for the plain instruction set; the
 * loader picks one when the program starts. Only on x86-64 with GCC, and
 * not in the thread sanitizer's build: the loader runs the choosing
 * functions before the sanitizer's runtime is up, and its instrumented
 * code would crash there (the address sanitizer's build keeps both forms). */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PIPE_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define PIPE_KERNEL
#endif

/* fmaxf and fminf as the C library computes them on x86-64 (the larger,
 * resp. smaller; of -0 and +0 the second; a NaN loses to a number), written
 * so that the compiler inlines and vectorises them instead of calling the
 * library for every value. */
static inline float pipe_maxf(float a, float b)
{
    return (a > b || b != b) ? a : b;
}

static inline float pipe_minf(float a, float b)
{
    return (a < b || b != b) ? a : b;
}

static inline float pipe_max3(const float *p)
{
    return pipe_maxf(p[0], pipe_maxf(p[1], p[2]));
}

/* x^p rounded to float for x > 0, and 0 for x <= 0 or NaN, with the power
 * taken in double: log by the atanh series on the mantissa, exp by its
 * Taylor series on the remainder after whole powers of two. Its relative
 * error (a few 1e-15 where |p ln x| is near 40, less elsewhere) is far
 * below a float's step, so the result is the float nearest the true power
 * but for about one value in ten million, which lands one step off. No
 * branch: the compiler vectorises loops over it. p is meant for the gamma
 * of 2.2 and its inverse; |p ln x| beyond about 170 over- or underflows. */
static inline float pipe_powf(float x, double p)
{
    const float xs = x < 1e-30f ? x * 18446744073709551616.0f : x; /* 2^64 lifts denormals */
    uint32_t bits;
    memcpy(&bits, &xs, sizeof bits);
    int32_t e = (int32_t)((bits >> 23) & 0xffu) - 127 - (x < 1e-30f ? 64 : 0);
    uint32_t mbits = (bits & 0x007fffffu) | 0x3f800000u; /* mantissa in 1..2 */
    float mf;
    memcpy(&mf, &mbits, sizeof mf);
    const int high = mf > 1.41421356f;
    mf = high ? mf * 0.5f : mf; /* now 0.7071..1.4142 */
    e += high;
    const double m = (double)mf;
    const double s = (m - 1.0) / (m + 1.0), z = s * s;
    /* log(m) = 2 s (1 + z/3 + z^2/5 + ... + z^10/21), |z| < 0.0295 */
    double poly = 1.0 / 21.0;
    poly = poly * z + 1.0 / 19.0;
    poly = poly * z + 1.0 / 17.0;
    poly = poly * z + 1.0 / 15.0;
    poly = poly * z + 1.0 / 13.0;
    poly = poly * z + 1.0 / 11.0;
    poly = poly * z + 1.0 / 9.0;
    poly = poly * z + 1.0 / 7.0;
    poly = poly * z + 1.0 / 5.0;
    poly = poly * z + 1.0 / 3.0;
    poly = poly * z + 1.0;
    const double ln2_hi = 6.93147180369123816490e-01, ln2_lo = 1.90821492927058770002e-10;
    const double de = (double)e;
    const double t = p * (de * ln2_hi + (de * ln2_lo + 2.0 * s * poly));
    /* exp(t) = 2^k exp(r), |r| <= ln2 / 2 */
    const double shifter = 6755399441055744.0; /* 1.5 * 2^52: rounds to an integer */
    const double kd = (t * 1.44269504088896338700 + shifter) - shifter;
    const double r = (t - kd * ln2_hi) - kd * ln2_lo;
    double q = 1.0 / 6227020800.0; /* 1/13! */
    q = q * r + 1.0 / 479001600.0;
    q = q * r + 1.0 / 39916800.0;
    q = q * r + 1.0 / 3628800.0;
    q = q * r + 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    q = q * r + 1.0;
    q = q * r + 1.0;
    /* 2^k in two float factors, so that k down to -252 and up to 254 stays
     * representable until the last product */
    double kc = kd < -252.0 ? -252.0 : (kd > 254.0 ? 254.0 : kd);
    const int32_t k = (int32_t)kc, k1 = k / 2, k2 = k - k1;
    const uint32_t b1 = (uint32_t)(k1 + 127) << 23, b2 = (uint32_t)(k2 + 127) << 23;
    float f1, f2;
    memcpy(&f1, &b1, sizeof f1);
    memcpy(&f2, &b2, sizeof f2);
    const float v = ((float)q * f1) * f2;
    const float inf = __builtin_inff();
    return x > 0.0f ? (x == inf ? (p > 0.0 ? inf : 0.0f) : v) : 0.0f;
}

#endif
