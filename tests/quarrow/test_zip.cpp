/*
 * Reads members of a sample ZIP archive by way of q_zip_find, q_zip_read and q_zip_extract, and
 * checks that damaged copies are refused. Most damage is made by loading the sample into a string,
 * overwriting one or two header fields in place and saving it under a new name, because the
 * functions under test take a path. They return 0 on success and -1 on failure. A refused member
 * must leave neither an allocated buffer nor an output file behind, and several refusals are
 * recognised by their exact log message.
 */
#include <gtest/gtest.h>

#include <string>

#include "q_zip.h"
#include "test_support.h"

/* tests/data/zip/sample.zip is written by tests/data/gen_zip.py with
 * Python's zipfile module; its members are restated here. */

namespace {

const std::string SAMPLE = std::string(VELT_TEST_DATA_DIR) + "/zip/sample.zip";

std::string big_bytes()
{
    std::string s(600000, '\0');
    // i * 7 repeats every 256 bytes and i >> 10 shifts the pattern by one every 1024, so the data
    // deflates very well without being constant. It has to match the bytes stored in the sample
    // exactly.
    for (size_t i = 0; i < s.size(); i++) s[i] = (char)(((i * 7) + (i >> 10)) & 0xff);
    return s;
}

std::string repeat(const std::string &piece, int n)
{
    std::string s;
    for (int i = 0; i < n; i++) s += piece;
    return s;
}

uint32_t get32(const std::string &s, size_t at)
{
    // Without the unsigned casts, a byte such as 0x8f could be sign-extended and set all the
    // higher bits.
    return (uint32_t)(unsigned char)s[at] | ((uint32_t)(unsigned char)s[at + 1] << 8) |
           ((uint32_t)(unsigned char)s[at + 2] << 16) | ((uint32_t)(unsigned char)s[at + 3] << 24);
}

void put16(std::string &s, size_t at, uint32_t v)
{
    s[at] = (char)(v & 0xff);
    s[at + 1] = (char)((v >> 8) & 0xff);
}

void put32(std::string &s, size_t at, uint32_t v)
{
    // The bytes are overwritten in place and the length stays the same, so positions found earlier
    // remain valid after a patch.
    for (int i = 0; i < 4; i++) s[at + i] = (char)((v >> (8 * i)) & 0xff);
}

/* Position of the end record of an archive without a comment. */
size_t eocd_of(const std::string &zip)
{
    // 22 is the fixed length of the end record. With a comment appended the result would be wrong,
    // so patches come before any comment is added.
    return zip.size() - 22;
}

/* Position of the central-directory header of member name. */
size_t central_of(const std::string &zip, const std::string &name)
{
    size_t eocd = eocd_of(zip);
    // The end record stores the offset of the central directory 16 bytes in.
    size_t at = get32(zip, eocd + 16);
    // A central header has 46 fixed bytes and then the name, the extra field and the comment. The
    // walk adds all four lengths to reach the next header and ends at the first position without
    // the signature.
    while (at + 46 <= zip.size() && get32(zip, at) == 0x02014b50u) {
        size_t n = (unsigned char)zip[at + 28] | ((unsigned char)zip[at + 29] << 8);
        size_t extra = (unsigned char)zip[at + 30] | ((unsigned char)zip[at + 31] << 8);
        size_t comment = (unsigned char)zip[at + 32] | ((unsigned char)zip[at + 33] << 8);
        // The n bytes in the file are compared with the whole of name, so a mere prefix does not
        // match.
        if (zip.compare(at + 46, n, name) == 0) return at;
        at += 46 + n + extra + comment;
    }
    // This marks the test as failed but does not stop it, so a position still has to be returned.
    ADD_FAILURE() << "no member " << name;
    return 0;
}

std::string sample()
{
    std::string zip = test_read_file(SAMPLE);
    EXPECT_GT(zip.size(), 1000u);
    return zip;
}

std::string write_variant(const std::string &name, const std::string &bytes)
{
    // The name also goes into the directory, so variants with different names do not overwrite
    // each other.
    std::string path = test_make_dir("zip_" + name) + "/" + name + ".zip";
    EXPECT_TRUE(test_write_file(path, bytes));
    return path;
}

std::string read_member(const std::string &path, const char *name, size_t limit = 1 << 24)
{
    unsigned char *data = NULL;
    uint64_t size = 0;
    EXPECT_EQ(q_zip_read(path.c_str(), name, limit, &data, &size), 0) << name;
    // The expectation above does not end the function, so a failed read needs a text that differs
    // from an empty member.
    if (!data) return "<failed>";
    // The buffer holds one zero byte after the content, outside the reported size. The content may
    // itself contain zeros, so the copy below goes by size. The caller owns the buffer and
    // releases it with free.
    EXPECT_EQ(data[size], '\0');
    std::string out((const char *)data, size);
    free(data);
    return out;
}

} // namespace

TEST(Zip, ReadsStoredAndDeflatedMembers)
{
    EXPECT_EQ(read_member(SAMPLE, "hello.txt"), "Hello, ZIP!\n");
    EXPECT_EQ(read_member(SAMPLE, "archive/data.pkl"), repeat("pickle bytes ", 40));
    EXPECT_EQ(read_member(SAMPLE, "empty.bin"), "");
    std::string hundred(100, '\0');
    for (int i = 0; i < 100; i++) hundred[i] = (char)i;
    EXPECT_EQ(read_member(SAMPLE, "hundred.bin"), hundred);
    EXPECT_EQ(read_member(SAMPLE, "big.bin"), big_bytes());

    std::string dir = test_make_dir("zip_extract");
    ASSERT_EQ(q_zip_extract(SAMPLE.c_str(), "big.bin", (dir + "/big.bin").c_str()), 0);
    EXPECT_EQ(test_read_file(dir + "/big.bin"), big_bytes());
    // An empty member must still produce a file, while the missing one further down must not.
    ASSERT_EQ(q_zip_extract(SAMPLE.c_str(), "empty.bin", (dir + "/empty.bin").c_str()), 0);
    EXPECT_TRUE(test_exists(dir + "/empty.bin"));
    EXPECT_EQ(test_read_file(dir + "/empty.bin"), "");
    EXPECT_EQ(q_zip_extract(SAMPLE.c_str(), "missing", (dir + "/missing").c_str()), -1);
    EXPECT_FALSE(test_exists(dir + "/missing"));
    EXPECT_EQ(q_zip_extract(SAMPLE.c_str(), "hello.txt", NULL), -1);

    // Both outputs start with nonzero values so that the checks can see the failed read reset
    // them.
    unsigned char *data = (unsigned char *)1;
    uint64_t size = 5;
    EXPECT_EQ(q_zip_read(SAMPLE.c_str(), "nothing", 100, &data, &size), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(q_zip_read(SAMPLE.c_str(), "hello.txt", 100, NULL, &size), -1);
}

TEST(Zip, FindsMembersByNameOrByEnding)
{
    Q_ZIP_MEMBER member;
    ASSERT_EQ(q_zip_find(SAMPLE.c_str(), "hello.txt", &member), 0);
    // Method 0 is stored, so both sizes are the 12 bytes of the text. Method 8 below is deflate.
    EXPECT_EQ(member.method, 0);
    EXPECT_EQ(member.size, 12u);
    EXPECT_EQ(member.compressed_size, 12u);
    EXPECT_EQ(member.crc, 0x8f865d0cu);
    EXPECT_EQ(member.offset, 0u);
    ASSERT_EQ(q_zip_find(SAMPLE.c_str(), "big.bin", &member), 0);
    EXPECT_EQ(member.method, 8);
    EXPECT_EQ(member.size, 600000u);
    EXPECT_LT(member.compressed_size, 10000u);

    char full[512];
    // A plain find needs the full path within the archive; only the suffix search accepts the
    // ending.
    EXPECT_EQ(q_zip_find(SAMPLE.c_str(), "data.pkl", &member), -1);
    ASSERT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "data.pkl", full, sizeof(full)), 0);
    EXPECT_STREQ(full, "archive/data.pkl");
    ASSERT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "hello.txt", full, sizeof(full)), 0);
    EXPECT_STREQ(full, "hello.txt");
    char small[8];
    // The full name does not fit, yet the call succeeds with the first seven characters and a
    // terminator. Success therefore does not prove that the name is complete.
    ASSERT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "data.pkl", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "archive");
    EXPECT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "data.pkl", NULL, 8), -1);
    EXPECT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "data.pkl", full, 0), -1);
    // The ending is longer than the member's whole name, a case where subtracting the lengths
    // would go below zero.
    EXPECT_EQ(q_zip_find_suffix(SAMPLE.c_str(), "x/archive/data.pkl", full, sizeof(full)), -1);
    EXPECT_EQ(q_zip_find(SAMPLE.c_str(), NULL, &member), -1);
    EXPECT_EQ(q_zip_find("/nonexistent/archive.zip", "hello.txt", &member), -1);
}

TEST(Zip, TheLongestCommentIsReadAndNoFurther)
{
    std::string zip = sample();
    // The comment length is the last field of the end record, and 65535 is the most its 16 bits
    // can hold. The record then starts 22 + 65535 = 65557 bytes before the end of the file.
    put16(zip, eocd_of(zip) + 20, 65535);
    std::string commented = zip + std::string(65535, 'c');
    std::string path = write_variant("comment", commented);
    EXPECT_EQ(read_member(path, "hello.txt"), "Hello, ZIP!\n");
    /* One byte more after the comment puts the end record out of reach. */
    std::string far = write_variant("far", commented + "!");
    Q_ZIP_MEMBER member;
    EXPECT_EQ(q_zip_find(far.c_str(), "hello.txt", &member), -1);

    // 21 bytes, one fewer than an end record needs.
    EXPECT_EQ(q_zip_find(write_variant("tiny", zip.substr(zip.size() - 21)).c_str(), "x", &member), -1);
}

TEST(Zip, DamagedDirectoriesAreRefused)
{
    LogCapture log;
    Q_ZIP_MEMBER member;
    std::string zip = sample();

    std::string none = zip;
    // The entry count becomes 0 while the directory stays intact, so the count has to limit the
    // walk.
    put16(none, eocd_of(none) + 10, 0);
    std::string path = write_variant("noentries", none);
    for (const char *name : {"hello.txt", "big.bin", "empty.bin"})
        EXPECT_EQ(q_zip_find(path.c_str(), name, &member), -1);

    std::string zip64 = zip;
    // All ones in the directory offset is the mark by which ZIP64 archives say that the real value
    // is stored elsewhere.
    put32(zip64, eocd_of(zip64) + 16, 0xFFFFFFFFu);
    path = write_variant("zip64", zip64);
    EXPECT_EQ(q_zip_find(path.c_str(), "hello.txt", &member), -1);
    EXPECT_TRUE(log.has_message("zip: " + path + " is ZIP64 or damaged, not read"));

    std::string past = zip;
    // The directory size becomes the length of the whole archive, so added to the directory's own
    // offset it goes past the end.
    put32(past, eocd_of(past) + 12, (uint32_t)zip.size()); /* directory runs past the end */
    path = write_variant("past", past);
    EXPECT_EQ(q_zip_find(path.c_str(), "hello.txt", &member), -1);
    EXPECT_TRUE(log.has_message("zip: " + path + " is ZIP64 or damaged, not read"));

    /* A name length that runs past the directory stops the walk. */
    std::string longname = zip;
    put16(longname, central_of(longname, "hello.txt") + 28, 60000);
    path = write_variant("longname", longname);
    // A different member is asked for: its own header is intact, but it can only be reached by way
    // of the damaged one.
    EXPECT_EQ(q_zip_find(path.c_str(), "big.bin", &member), -1);

    /* A local header offset outside the archive, or not at a header. */
    std::string offset = zip;
    put32(offset, central_of(offset, "hello.txt") + 42, 0x7ffffff0u);
    path = write_variant("offset", offset);
    unsigned char *data = NULL;
    uint64_t size = 0;
    EXPECT_EQ(q_zip_read(path.c_str(), "hello.txt", 100, &data, &size), -1);
    // Offset 5 lies inside the file, so a range check alone would accept it; what is missing there
    // is the signature of a local header.
    put32(offset, central_of(offset, "hello.txt") + 42, 5);
    path = write_variant("offset5", offset);
    EXPECT_EQ(q_zip_read(path.c_str(), "hello.txt", 100, &data, &size), -1);
    EXPECT_EQ(data, nullptr);
}

TEST(Zip, RefusesOtherMethodsAndBadChecksumsWithoutLeavingAFile)
{
    LogCapture log;
    std::string dir = test_make_dir("zip_refusals");
    std::string out = dir + "/out.bin";
    EXPECT_EQ(q_zip_extract(SAMPLE.c_str(), "bzip.txt", out.c_str()), -1);
    EXPECT_TRUE(log.has_message("zip: bzip.txt in " + SAMPLE + " is compressed by method 12, not read"));
    EXPECT_FALSE(test_exists(out));

    std::string zip = sample();
    // The recorded checksum is one higher than the true 0x8f865d0c. The content is untouched, so
    // the mismatch can only be found once the member has been unpacked.
    put32(zip, central_of(zip, "hello.txt") + 16, 0x8f865d0du);
    std::string path = write_variant("badcrc", zip);
    EXPECT_EQ(q_zip_extract(path.c_str(), "hello.txt", out.c_str()), -1);
    EXPECT_TRUE(log.has_message("zip: hello.txt in " + path +
                                " came out 12 bytes, crc 8f865d0c; 12, 8f865d0d expected"));
    EXPECT_FALSE(test_exists(out));
    unsigned char *data = NULL;
    uint64_t size = 0;
    EXPECT_EQ(q_zip_read(path.c_str(), "hello.txt", 100, &data, &size), -1);
    EXPECT_EQ(data, nullptr);

    /* A file that was there is not left half-written either. */
    test_write_file(out, "earlier");
    // The earlier content is lost as well: after a failed extraction there is no file at that
    // path, not the old one.
    EXPECT_EQ(q_zip_extract(path.c_str(), "hello.txt", out.c_str()), -1);
    EXPECT_FALSE(test_exists(out));
}

TEST(Zip, SizeLimitOfReads)
{
    LogCapture log;
    unsigned char *data = NULL;
    uint64_t size = 0;
    // The limit is inclusive: 99 refuses the 100 bytes and 100 accepts them.
    EXPECT_EQ(q_zip_read(SAMPLE.c_str(), "hundred.bin", 99, &data, &size), -1);
    EXPECT_TRUE(log.has_message("zip: hundred.bin in " + SAMPLE + " is 100 bytes, more than the 99 allowed"));
    EXPECT_EQ(read_member(SAMPLE, "hundred.bin", 100).size(), 100u);
}

TEST(Zip, ExtractionStopsAtTheDeclaredSize)
{
    LogCapture log;
    std::string zip = sample();
    /* big.bin inflates to 600000 bytes but now claims 1000. */
    put32(zip, central_of(zip, "big.bin") + 24, 1000);
    std::string path = write_variant("bomb", zip);
    std::string dir = test_make_dir("zip_bomb_out");
    EXPECT_EQ(q_zip_extract(path.c_str(), "big.bin", (dir + "/out").c_str()), -1);
    EXPECT_TRUE(log.has_message("zip: big.bin in " + path + " comes out longer than its 1000 bytes, not read"));
    EXPECT_FALSE(test_exists(dir + "/out"));

    Q_ZIP_MEMBER member;
    // Finding the member still works, since the false size only shows once the data is inflated.
    // This calls the unpacker directly, to see what reaches the file before it gives up.
    ASSERT_EQ(q_zip_find(path.c_str(), "big.bin", &member), 0);
    FILE *file = fopen((dir + "/direct").c_str(), "wb");
    Q_ZIP_OUTPUT output = {file, NULL, 0, 0};
    EXPECT_EQ(zip_unpack(path.c_str(), "big.bin", &member, &output), -1);
    // Closing flushes the buffered bytes, so the size read next is everything that was written.
    fclose(file);
    EXPECT_LE(test_read_file(dir + "/direct").size(), 1000u);

    /* Memory output never passes its capacity. */
    ASSERT_EQ(q_zip_find(SAMPLE.c_str(), "big.bin", &member), 0);
    std::string buffer(100, '\0');
    // For memory output the file is NULL, and the last two values are the position reached and the
    // capacity.
    Q_ZIP_OUTPUT memory = {NULL, (unsigned char *)buffer.data(), 0, 100};
    EXPECT_EQ(zip_unpack(SAMPLE.c_str(), "big.bin", &member, &memory), -1);
    // The position stays at 0: not even the 100 bytes that would have fitted are counted as
    // written.
    EXPECT_EQ(memory.position, 0u);
}

TEST(Zip, ClaimedSizesAreCheckedAgainstTheBytesPresent)
{
    LogCapture log;
    std::string zip = sample();
    /* A stored member claiming 4 GiB would make the reader allocate it. */
    size_t at = central_of(zip, "hello.txt");
    // Both sizes are raised together because they must agree for a stored member. Only a
    // comparison with the length of the archive reveals the false claim.
    put32(zip, at + 24, 0xFFFFFFF0u);
    put32(zip, at + 20, 0xFFFFFFF0u);
    std::string path = write_variant("claims", zip);
    unsigned char *data = NULL;
    uint64_t size = 0;
    // SIZE_MAX takes the caller's limit out of play, so the refusal has to come from the archive
    // itself.
    EXPECT_EQ(q_zip_read(path.c_str(), "hello.txt", SIZE_MAX, &data, &size), -1);
    EXPECT_TRUE(log.has_message("zip: hello.txt in " + path + " is damaged, not read"));

    std::string ratio = sample();
    // Only the unpacked size is changed, from 520 bytes to almost 2 GiB. The compressed size is
    // still true, and so few bytes cannot inflate to that much.
    put32(ratio, central_of(ratio, "archive/data.pkl") + 24, 0x7FFFFFFFu);
    path = write_variant("ratio", ratio);
    EXPECT_EQ(q_zip_read(path.c_str(), "archive/data.pkl", SIZE_MAX, &data, &size), -1);
    EXPECT_TRUE(log.has_message("zip: archive/data.pkl in " + path + " is damaged, not read"));
}
