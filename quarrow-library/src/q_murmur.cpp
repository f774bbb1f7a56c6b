/* q_murmur: MurmurHash3 x64 128-bit, x86 32-bit and x86 128-bit.
 * Words are assembled from bytes as little-endian values, so the results do
 * not depend on the host's byte order or alignment rules. */
#include "q_murmur.h"

#include <cstring>

// Needs r between 1 and 63, since r = 0 would shift by 64, which is undefined; the callers pass
// only the constants 27, 31 and 33.
static inline uint64_t rotl64(uint64_t x, int r)
{
    return (x << r) | (x >> (64 - r));
}

// The 32-bit counterpart needs r between 1 and 31; the callers here pass 13 to 19.
static inline uint32_t rotl32(uint32_t x, int r)
{
    return (x << r) | (x >> (32 - r));
}

static inline uint64_t read_le64(const uint8_t *p)
{
    uint64_t v = 0;
    // Going from the highest byte down leaves p[0] in the low bits: bytes 01 02 followed by six
    // zeros give 0x0201.
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return v;
}

static inline uint32_t read_le32(const uint8_t *p)
{
    // Each byte is widened before its shift; as a plain int, a p[3] of 0x80 or more shifted by 24
    // would reach the sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Every step can be undone (a xor with its own shifted value, a multiplication by an odd
// constant), so different inputs keep different results; 0 stays 0.
static inline uint64_t fmix64(uint64_t k)
{
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

static inline uint32_t fmix32(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x85ebca6bU;
    h ^= h >> 13;
    h *= 0xc2b2ae35U;
    h ^= h >> 16;
    return h;
}

void ht_murmur3_x64_128(const void *data, uint64_t length, uint64_t seed, uint64_t out[2])
{
    const uint8_t *bytes = (const uint8_t *)data;
    const uint64_t c1 = 0x87c37b91114253d5ULL;
    const uint64_t c2 = 0x4cf5ad432745937fULL;
    uint64_t h1 = seed, h2 = seed;
    uint64_t blocks = length / 16;

    for (uint64_t i = 0; i < blocks; i++) {
        uint64_t k1 = read_le64(bytes + i * 16);
        uint64_t k2 = read_le64(bytes + i * 16 + 8);
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl64(h1, 27);
        // Takes h2 as the previous block left it, while h2 below adds the h1 already updated by
        // this block; swapping the two halves changes the hash.
        h1 += h2;
        h1 = h1 * 5 + 0x52dce729;
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
        h2 = rotl64(h2, 31);
        h2 += h1;
        h2 = h2 * 5 + 0x38495ab5;
    }

    const uint8_t *tail = bytes + blocks * 16;
    unsigned rest = (unsigned)(length & 15);
    uint64_t k1 = 0, k2 = 0;
    // Collects tail bytes 8 to 14 into k2. With rest = 11, i runs 11, 10, 9 and places tail[10] at
    // bit 16, tail[9] at bit 8 and tail[8] at bit 0; with rest of 8 or less nothing runs.
    for (unsigned i = rest; i > 8; i--) k2 |= (uint64_t)tail[i - 1] << (8 * (i - 9));
    if (rest > 8) {
        k2 *= c2;
        k2 = rotl64(k2, 33);
        k2 *= c1;
        h2 ^= k2;
    }
    // The first lane takes at most the first 8 tail bytes; the rest are already in k2.
    for (unsigned i = rest < 8 ? rest : 8; i > 0; i--) k1 |= (uint64_t)tail[i - 1] << (8 * (i - 1));
    if (rest > 0) {
        k1 *= c1;
        k1 = rotl64(k1, 31);
        k1 *= c2;
        h1 ^= k1;
    }

    // Zero tail bytes leave the lanes unchanged, so only the length tells an empty input from a
    // single zero byte.
    h1 ^= length;
    h2 ^= length;
    h1 += h2;
    // Adds the h1 that already includes h2, so these two sums must stay in order, here and after
    // fmix64.
    h2 += h1;
    h1 = fmix64(h1);
    h2 = fmix64(h2);
    h1 += h2;
    h2 += h1;
    out[0] = h1;
    out[1] = h2;
}

void ht_murmur3_x86_32(const void *data, uint64_t length, uint32_t seed, uint32_t out[1])
{
    const uint8_t *bytes = (const uint8_t *)data;
    const uint32_t c1 = 0xcc9e2d51U, c2 = 0x1b873593U;
    uint32_t h1 = seed;
    uint64_t blocks = length / 4;
    for (uint64_t i = 0; i < blocks; i++) {
        uint32_t k1 = read_le32(bytes + i * 4);
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = rotl32(h1, 13);
        h1 = h1 * 5 + 0xe6546b64U;
    }
    const uint8_t *tail = bytes + blocks * 4;
    uint32_t k1 = 0;
    // Each case falls into the next: length 7 has one block and 3 tail bytes, so it enters at case
    // 3 and mixes once in case 1. A multiple of 4 skips the switch.
    switch (length & 3) {
    case 3: k1 ^= (uint32_t)tail[2] << 16; [[fallthrough]];
    case 2: k1 ^= (uint32_t)tail[1] << 8; [[fallthrough]];
    case 1:
        k1 ^= tail[0];
        k1 *= c1;
        k1 = rotl32(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }
    // Only the low 32 bits of the length enter the hash.
    h1 ^= (uint32_t)length;
    out[0] = fmix32(h1);
}

void ht_murmur3_x86_128(const void *data, uint64_t length, uint32_t seed, uint32_t out[4])
{
    const uint8_t *bytes = (const uint8_t *)data;
    const uint32_t c1 = 0x239b961bU, c2 = 0xab0e9789U, c3 = 0x38b34ae5U, c4 = 0xa1e38b93U;
    uint32_t h1 = seed, h2 = seed, h3 = seed, h4 = seed;
    uint64_t blocks = length / 16;
    for (uint64_t i = 0; i < blocks; i++) {
        const uint8_t *b = bytes + i * 16;
        uint32_t k1 = read_le32(b), k2 = read_le32(b + 4), k3 = read_le32(b + 8), k4 = read_le32(b + 12);
        k1 *= c1; k1 = rotl32(k1, 15); k1 *= c2; h1 ^= k1;
        h1 = rotl32(h1, 19); h1 += h2; h1 = h1 * 5 + 0x561ccd1bU;
        k2 *= c2; k2 = rotl32(k2, 16); k2 *= c3; h2 ^= k2;
        h2 = rotl32(h2, 17); h2 += h3; h2 = h2 * 5 + 0x0bcaa747U;
        k3 *= c3; k3 = rotl32(k3, 17); k3 *= c4; h3 ^= k3;
        h3 = rotl32(h3, 15); h3 += h4; h3 = h3 * 5 + 0x96cd1c35U;
        k4 *= c4; k4 = rotl32(k4, 18); k4 *= c1; h4 ^= k4;
        // The last lane adds h1 from this same block, whereas h1, h2 and h3 each added a neighbour
        // not yet updated.
        h4 = rotl32(h4, 13); h4 += h1; h4 = h4 * 5 + 0x32ac3b17U;
    }
    const uint8_t *tail = bytes + blocks * 16;
    uint32_t k[4] = {0, 0, 0, 0};
    unsigned rest = (unsigned)(length & 15);
    // Byte i lands in word i / 4: tail[6] goes to k[1] at bit 16.
    for (unsigned i = 0; i < rest; i++) k[i / 4] |= (uint32_t)tail[i] << (8 * (i % 4));
    if (rest > 12) { k[3] *= c4; k[3] = rotl32(k[3], 18); k[3] *= c1; h4 ^= k[3]; }
    if (rest > 8) { k[2] *= c3; k[2] = rotl32(k[2], 17); k[2] *= c4; h3 ^= k[2]; }
    if (rest > 4) { k[1] *= c2; k[1] = rotl32(k[1], 16); k[1] *= c3; h2 ^= k[1]; }
    if (rest > 0) { k[0] *= c1; k[0] = rotl32(k[0], 15); k[0] *= c2; h1 ^= k[0]; }

    uint32_t len = (uint32_t)length;
    h1 ^= len; h2 ^= len; h3 ^= len; h4 ^= len;
    // h1 gathers all four lanes before the others add it, so each lane depends on every other,
    // both before and after fmix32.
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    h1 = fmix32(h1); h2 = fmix32(h2); h3 = fmix32(h3); h4 = fmix32(h4);
    h1 += h2; h1 += h3; h1 += h4;
    h2 += h1; h3 += h1; h4 += h1;
    out[0] = h1; out[1] = h2; out[2] = h3; out[3] = h4;
}
