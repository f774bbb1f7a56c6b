/*
 * Checks SHA-256 digests of fixed messages, of messages fed in pieces and of files. The fixed
 * digests come first because sha_hex, the one-call path they pin down, is then the reference for
 * the streamed and file results. Digests are compared as hex text so that a mismatch prints
 * readably.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "q_sha256.h"
#include "test_support.h"

namespace {

std::string hex_of(const unsigned char digest[SHA256_DIGEST_SIZE])
{
    // Room for 64 digits and the closing zero; the return relies on that zero to find the end of
    // the text.
    char text[SHA256_HEX_SIZE];
    sha256_hex(digest, text);
    return text;
}

std::string sha_hex(const std::string &message)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_buffer(message.data(), message.size(), digest);
    return hex_of(digest);
}

/* The bytes of the file test: (i * 31 + 7) mod 256. */
std::string pattern(size_t n)
{
    // Since 31 is odd, 256 consecutive bytes take each value once, zero included: i = 0 gives 7, i
    // = 8 gives 255, i = 9 wraps to 30. A swapped or skipped block therefore changes the data.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = (char)((i * 31 + 7) & 255);
    return s;
}

} // namespace

TEST(Sha256, StandardVectors)
{
    struct {
        std::string message;
        const char *digest;
    } cases[] = {
        /* FIPS 180-4 examples. */
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        /* Lengths around the padding boundary: one or two blocks of padding. */
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {std::string(120, 'a'), "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const auto &c : cases) EXPECT_EQ(sha_hex(c.message), c.digest) << c.message.size() << " bytes";

    unsigned char digest[SHA256_DIGEST_SIZE];
    // No bytes at all must hash as the empty message, whether the pointer is NULL or, as in the
    // next call, points at text that must be ignored.
    sha256_buffer(NULL, 0, digest);
    EXPECT_EQ(hex_of(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    sha256_buffer("abc", 0, digest);
    EXPECT_EQ(hex_of(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, StreamedPiecesEqualOneCall)
{
    std::string message = pattern(1000);
    std::string expected = sha_hex(message);
    // With 64-byte blocks, 64 lands on each boundary, 63 and 65 drift across it, and 999 leaves a
    // last piece of one byte.
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 127u, 999u}) {
        SHA256_STATE state;
        sha256_init(&state);
        for (size_t at = 0; at < message.size(); at += piece)
            sha256_update(&state, message.data() + at, std::min(piece, message.size() - at));
        sha256_update(&state, message.data(), 0); /* nothing */
        sha256_update(&state, NULL, 5);           /* nothing */
        unsigned char digest[SHA256_DIGEST_SIZE];
        sha256_final(&state, digest);
        EXPECT_EQ(hex_of(digest), expected) << "pieces of " << piece;
        EXPECT_EQ(state.fill, 0u);
        // The count stays at the 1000 bytes hashed, so the NULL update added none of its claimed
        // 5.
        EXPECT_EQ(state.length, 1000u);
    }
    /* Mixed piece sizes 1, 63 and 64 in turn. */
    SHA256_STATE state;
    sha256_init(&state);
    size_t sizes[] = {1, 63, 64}, at = 0;
    // 1 and 63 together complete a block and 64 then goes in whole. Seven rounds make 896 bytes, 1
    // and 63 reach 960, and the last piece is cut to 40.
    for (int i = 0; at < message.size(); i++) {
        size_t n = std::min(sizes[i % 3], message.size() - at);
        sha256_update(&state, message.data() + at, n);
        at += n;
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_final(&state, digest);
    EXPECT_EQ(hex_of(digest), expected);
}

TEST(Sha256, FilesAndTheirFailures)
{
    std::string dir = test_make_dir("sha256");
    std::string path = dir + "/chunk.bin";
    ASSERT_TRUE(test_write_file(path, pattern(65536)));
    unsigned char digest[SHA256_DIGEST_SIZE];
    EXPECT_EQ(sha256_file(path.c_str(), digest), 0);
    EXPECT_EQ(hex_of(digest), "ef4636928161808e87035fa51983821677527ccd9661991c5d0126a778b2268a");

    // The same path is rewritten each time, so the 0-byte round must also drop the 65536 bytes
    // written before it.
    for (size_t n : {0u, 1u, 65535u, 65537u, 200000u}) {
        std::string bytes = pattern(n);
        ASSERT_TRUE(test_write_file(path, bytes));
        ASSERT_EQ(sha256_file(path.c_str(), digest), 0);
        EXPECT_EQ(hex_of(digest), sha_hex(bytes)) << n << " bytes";
    }

    unsigned char untouched[SHA256_DIGEST_SIZE];
    // A known fill shows whether a failing call wrote even part of a digest.
    memset(untouched, 0x5a, sizeof(untouched));
    EXPECT_EQ(sha256_file((dir + "/missing").c_str(), untouched), -1);
    EXPECT_EQ(sha256_file(dir.c_str(), untouched), -1); /* a folder: the read fails */
    EXPECT_EQ(sha256_file(NULL, untouched), -1);
    for (unsigned char b : untouched) EXPECT_EQ(b, 0x5a);

    char text[SHA256_HEX_SIZE];
    memset(text, 'x', sizeof(text));
    unsigned char ordered[SHA256_DIGEST_SIZE];
    // Starts at 0f to test a leading zero digit; the last value, 31 * 8 + 15 = 263, wraps to 07.
    for (int i = 0; i < SHA256_DIGEST_SIZE; i++) ordered[i] = (unsigned char)(i * 8 + 0x0f);
    sha256_hex(ordered, text);
    EXPECT_EQ(std::string(text), "0f171f272f373f474f575f676f777f878f979fa7afb7bfc7cfd7dfe7eff7ff07");
    // The buffer was filled with 'x', so this zero was written by sha256_hex.
    EXPECT_EQ(text[64], '\0');
}
