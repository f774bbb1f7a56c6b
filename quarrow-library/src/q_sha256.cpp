/* q_sha256: FIPS 180-4 SHA-256. Whole blocks are compressed straight from
 * the caller's memory; only partial blocks are copied into the state. Files
 * stream through one 64 KiB buffer, so memory does not grow with them. */
#include "q_sha256.h"

#include <cstdio>
#include <cstring>

// One constant per round: SHA256_ROUND adds sha256_k[i] to w[i], so the order of the entries is
// part of the algorithm and a single changed word changes the digests.
static const uint32_t sha256_k[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1..31, because a shift by 32 is undefined for a 32-bit value; the callers
// here use 2 to 25.
static inline uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

static inline uint32_t load_be32(const unsigned char *p)
{
    // Each byte is widened before its shift, since a plain byte promotes to signed int and
    // shifting 0x80 or more by 24 would not fit. Bytes 61 62 63 80 (hex) give 0x61626380 on a
    // machine of any byte order.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

/* One round; the eight working variables rotate by renaming, so a round
 * moves no data. */
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                  \
    do {                                                                                       \
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +      \
                      sha256_k[i] + w[i];                                                      \
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c)); \
        d += t1;                                                                               \
        h = t1 + t2;                                                                           \
    } while (0)

void sha256_block(SHA256_STATE *state, const unsigned char block[64])
{
    uint32_t w[64];
    for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
    // Each later word mixes four earlier ones, the furthest 16 back, so the words must be filled
    // in ascending order. Sums wrap modulo 2^32, as the algorithm requires.
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state->hash[0], b = state->hash[1], c = state->hash[2], d = state->hash[3];
    uint32_t e = state->hash[4], f = state->hash[5], g = state->hash[6], h = state->hash[7];
    // Every call shifts the names by one place, and after eight they line up with the variables
    // again, which is why the loop steps by 8.
    for (int i = 0; i < 64; i += 8) {
        SHA256_ROUND(a, b, c, d, e, f, g, h, i);
        SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1);
        SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2);
        SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3);
        SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4);
        SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5);
        SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6);
        SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7);
    }
    // The block's result is added to the previous hash rather than replacing it, which chains each
    // block to all those before it.
    state->hash[0] += a;
    state->hash[1] += b;
    state->hash[2] += c;
    state->hash[3] += d;
    state->hash[4] += e;
    state->hash[5] += f;
    state->hash[6] += g;
    state->hash[7] += h;
}

void sha256_init(SHA256_STATE *state)
{
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    if (!state) return;
    memcpy(state->hash, initial, sizeof(initial));
    state->length = 0;
    state->fill = 0;
}

// Tops up a partial block first, then compresses whole blocks, then keeps the rest. With fill at
// 60 and 100 new bytes, 4 complete the block, 64 are compressed directly and 32 are stored,
// leaving fill at 32.
void sha256_update(SHA256_STATE *state, const void *data, size_t length)
{
    if (!state || !data || length == 0) return;
    const unsigned char *p = (const unsigned char *)data;
    state->length += length;
    if (state->fill > 0) {
        size_t take = 64 - (size_t)state->fill;
        if (take > length) take = length;
        memcpy(state->block + state->fill, p, take);
        state->fill += take;
        p += take;
        length -= take;
        // Still short of a block: returning here keeps the new fill, which the last line would
        // otherwise reset to 0.
        if (state->fill < 64) return;
        sha256_block(state, state->block);
        state->fill = 0;
    }
    while (length >= 64) {
        sha256_block(state, p);
        p += 64;
        length -= 64;
    }
    if (length > 0) memcpy(state->block, p, length);
    state->fill = length;
}

void sha256_final(SHA256_STATE *state, unsigned char digest[SHA256_DIGEST_SIZE])
{
    if (!state || !digest) return;
    size_t fill = (size_t)state->fill;
    // There is always room for this byte, because sha256_update leaves fill at 63 or less.
    state->block[fill++] = 0x80;
    // The last 8 bytes hold the length. A fill of 55 becomes 56 and still fits; 56 becomes 57, so
    // this block is zero-padded and compressed and the length goes into another.
    if (fill > 56) {
        memset(state->block + fill, 0, 64 - fill);
        sha256_block(state, state->block);
        fill = 0;
    }
    memset(state->block + fill, 0, 56 - fill);
    uint64_t bits = state->length * 8;
    // Most significant byte first: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; i++) state->block[56 + i] = (unsigned char)(bits >> (56 - 8 * i));
    sha256_block(state, state->block);
    for (int i = 0; i < 8; i++) {
        digest[4 * i] = (unsigned char)(state->hash[i] >> 24);
        digest[4 * i + 1] = (unsigned char)(state->hash[i] >> 16);
        digest[4 * i + 2] = (unsigned char)(state->hash[i] >> 8);
        digest[4 * i + 3] = (unsigned char)state->hash[i];
    }
    state->fill = 0;
}

void sha256_buffer(const void *data, size_t length, unsigned char digest[SHA256_DIGEST_SIZE])
{
    if (!digest) return;
    SHA256_STATE state;
    sha256_init(&state);
    sha256_update(&state, data, length);
    sha256_final(&state, digest);
}

int sha256_file(const char *path, unsigned char digest[SHA256_DIGEST_SIZE])
{
    if (!path || !digest) return -1;
    FILE *file = fopen(path, "rb");
    if (!file) return -1;
    unsigned char chunk[65536];
    SHA256_STATE state;
    sha256_init(&state);
    for (;;) {
        size_t got = fread(chunk, 1, sizeof(chunk), file);
        sha256_update(&state, chunk, got);
        // A short count means end of file or an error. A file of exactly 65536 bytes takes a
        // second read, which returns 0 and adds nothing.
        if (got < sizeof(chunk)) break;
    }
    // The error flag has to be read before fclose, after which the stream is gone.
    int failed = ferror(file);
    fclose(file);
    if (failed) return -1;
    sha256_final(&state, digest);
    return 0;
}

void sha256_hex(const unsigned char digest[SHA256_DIGEST_SIZE], char text[SHA256_HEX_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    if (!digest || !text) return;
    for (int i = 0; i < SHA256_DIGEST_SIZE; i++) {
        // High half first: the byte 0xa5 becomes "a5".
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[64] = '\0';
}
