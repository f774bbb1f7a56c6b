/* q_sha256: SHA-256 digests as FIPS 180-4 defines them.
 *
 * A streaming state, a one-call digest of memory, a digest of a whole file
 * and the 64-digit lower-case text form. No shared state and no locks: each
 * digest works on its own state, on any thread. Nothing here logs. */
#ifndef Q_SHA256_H
#define Q_SHA256_H

#include <cstddef>
#include <cstdint>

#define SHA256_DIGEST_SIZE 32
#define SHA256_HEX_SIZE 65 /* 64 digits and a NUL */

struct SHA256_STATE {
    uint32_t hash[8];       /* working hash value H0..H7 */
    uint64_t length;        /* bytes fed so far */
    unsigned char block[64];/* the current, unfinished block */
    uint64_t fill;          /* bytes of block in use, 0..63 between calls */
};

/* NULL arguments make every call do nothing. */
void sha256_init(SHA256_STATE *state);
void sha256_update(SHA256_STATE *state, const void *data, size_t length);
/* Writes the 32-byte digest; the state must be initialised again before
 * reuse. */
void sha256_final(SHA256_STATE *state, unsigned char digest[SHA256_DIGEST_SIZE]);
/* NULL data or a length of 0 gives the digest of the empty message. */
void sha256_buffer(const void *data, size_t length, unsigned char digest[SHA256_DIGEST_SIZE]);
/* 0 and the digest of the whole file, or -1 (NULL argument, cannot open,
 * read error) with the digest untouched. */
int sha256_file(const char *path, unsigned char digest[SHA256_DIGEST_SIZE]);
void sha256_hex(const unsigned char digest[SHA256_DIGEST_SIZE], char text[SHA256_HEX_SIZE]);
/* Compresses one 64-byte block into the state's hash. */
void sha256_block(SHA256_STATE *state, const unsigned char block[64]);

#endif
