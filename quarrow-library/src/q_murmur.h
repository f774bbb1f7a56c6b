/* q_murmur: the three published MurmurHash3 variants.
 *
 * ht_murmur3_x64_128 is the hash of the whole program: hash tables, the disk
 * and memory caches, thumbnail and edit fingerprints. File names and stored
 * fingerprints depend on every output bit, so it must give exactly the
 * published results. The seed is a full 64-bit value that starts both lanes;
 * for seeds below 2^32 the output equals the published function's. No state,
 * any thread, any alignment; NULL data only with a length of 0. */
#ifndef Q_MURMUR_H
#define Q_MURMUR_H

#include <cstdint>

/* out[0] = h1, out[1] = h2. */
void ht_murmur3_x64_128(const void *data, uint64_t length, uint64_t seed, uint64_t out[2]);
void ht_murmur3_x86_32(const void *data, uint64_t length, uint32_t seed, uint32_t out[1]);
/* out[0..3] = h1..h4. */
void ht_murmur3_x86_128(const void *data, uint64_t length, uint32_t seed, uint32_t out[4]);

#endif
