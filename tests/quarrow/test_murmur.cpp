/*
 * Checks three MurmurHash3 variants against known values, then properties that fixed values could
 * miss. The variants return words of different widths, so small adapters turn their results into
 * little-endian bytes and one shared routine can run the verification on each of them. The
 * remaining tests call the hashes directly, with empty input, a seed wider than 32 bits and
 * unaligned data.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "q_murmur.h"

namespace {

/* The published verification: hash keys {}, {0}, {0,1}, ... {0..254} with
 * seeds 256 - length, then hash the concatenated outputs with seed 0 and
 * read the first four bytes as a little-endian word. */
template <typename HashFn>
uint32_t verification(HashFn fn, size_t hash_bytes)
{
    uint8_t key[256];
    std::vector<uint8_t> hashes(hash_bytes * 256);
    for (int i = 0; i < 256; i++) {
        key[i] = (uint8_t)i;
        // Byte i is stored but not yet hashed, since the length is i: the first pass hashes an
        // empty key with seed 256, the last one 255 bytes with seed 1. Each result goes to its own
        // slot, so a 16-byte hash fills 4096 bytes.
        fn(key, i, 256 - i, &hashes[i * hash_bytes]);
    }
    // Room for the widest hash used here; a hash_bytes above 16 would overrun it. The 4-byte
    // variant fills just the part that is read below.
    uint8_t final_hash[16];
    fn(hashes.data(), hashes.size(), 0, final_hash);
    return (uint32_t)final_hash[0] | ((uint32_t)final_hash[1] << 8) |
           ((uint32_t)final_hash[2] << 16) | ((uint32_t)final_hash[3] << 24);
}

// Shifts give the same bytes on any host: 0x0102 stored in 2 bytes becomes 02, 01. The count must
// not exceed 8, the width of v.
void store_le(uint8_t *out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) out[i] = (uint8_t)(v >> (8 * i));
}

} // namespace

TEST(Murmur3, PublishedVerificationValues)
{
    auto x64 = [](const void *d, uint64_t n, uint32_t seed, uint8_t *out) {
        uint64_t h[2];
        ht_murmur3_x64_128(d, n, seed, h);
        store_le(out, h[0], 8);
        store_le(out + 8, h[1], 8);
    };
    auto x86_32 = [](const void *d, uint64_t n, uint32_t seed, uint8_t *out) {
        uint32_t h[1];
        ht_murmur3_x86_32(d, n, seed, h);
        store_le(out, h[0], 4);
    };
    auto x86_128 = [](const void *d, uint64_t n, uint32_t seed, uint8_t *out) {
        uint32_t h[4];
        ht_murmur3_x86_128(d, n, seed, h);
        for (int i = 0; i < 4; i++) store_le(out + 4 * i, h[i], 4);
    };
    EXPECT_EQ(verification(x64, 16), 0x6384BA69u);
    EXPECT_EQ(verification(x86_32, 4), 0xB0F57EE3u);
    EXPECT_EQ(verification(x86_128, 16), 0xB3ECE62Au);
}

TEST(Murmur3, KnownTextAndEmptyInput)
{
    const char *fox = "The quick brown fox jumps over the lazy dog";
    uint64_t h[2];
    ht_murmur3_x64_128(fox, strlen(fox), 0, h);
    EXPECT_EQ(h[0], 0xe34bbc7bbc071b6cULL);
    EXPECT_EQ(h[1], 0x7a433ca9c49a9347ULL);

    ht_murmur3_x64_128(NULL, 0, 0, h);
    EXPECT_EQ(h[0], 0u);
    EXPECT_EQ(h[1], 0u);
    uint32_t w[1];
    ht_murmur3_x86_32(NULL, 0, 0, w);
    EXPECT_EQ(w[0], 0u);
}

TEST(Murmur3, WideSeedTakesPartAndUnalignedInputHashesAlike)
{
    uint8_t data[40];
    for (int i = 0; i < 40; i++) data[i] = (uint8_t)(0x80 + i);
    uint64_t low[2], wide[2], again[2];
    ht_murmur3_x64_128(data, 17, 7, low);
    // The low 32 bits of this seed are still 7, so a seed cut to 32 bits would give the same hash
    // as the line above.
    ht_murmur3_x64_128(data, 17, 7 | (1ULL << 32), wide);
    EXPECT_FALSE(low[0] == wide[0] && low[1] == wide[1]);

    /* Lengths 15, 16 and 17 at an odd address give the same words as the
     * same bytes at an aligned address. */
    alignas(16) uint8_t aligned[32];
    // The hash works in 16-byte blocks: 15 is a tail alone, 16 one whole block, 17 a block and a
    // one-byte tail.
    for (uint64_t len : {15u, 16u, 17u}) {
        memcpy(aligned, data + 1, len);
        ht_murmur3_x64_128(data + 1, len, 99, low);
        ht_murmur3_x64_128(aligned, len, 99, again);
        EXPECT_EQ(low[0], again[0]);
        EXPECT_EQ(low[1], again[1]);
    }
    /* Every length from 0 to 32 gives a different hash of a growing prefix. */
    uint64_t prev[2] = {1, 1};
    // Each hash is compared with that of the previous length. The starting value is {1, 1} because
    // empty input with seed 0 hashes to {0, 0}, which would match a zeroed start.
    for (uint64_t len = 0; len <= 32; len++) {
        ht_murmur3_x64_128(data, len, 0, low);
        EXPECT_FALSE(low[0] == prev[0] && low[1] == prev[1]) << len;
        prev[0] = low[0];
        prev[1] = low[1];
    }
}
