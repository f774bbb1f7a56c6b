/*
 * Builds TIFF images in memory and checks what the q_tiff functions make of them. Damaged
 * directories are written byte by byte with the little-endian helpers, and well-formed ones in
 * either byte order come from TiffBuilder. In each test a parse call yields a Q_TIFF or null,
 * lookups then go by tag, and q_tiff_free takes the address of the pointer and sets it to null.
 * The source bytes stay alive until the parsed directory has been freed. The last test applies
 * random edits and checks that whatever is kept still lies inside the buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "image_builder.h"
#include "q_tiff.h"
#include "test_support.h"

using imgb::TiffBuilder;

namespace {

/* A little-endian header whose first IFD is at 8, then the directory bytes. */
std::string le_header(uint32_t ifd = 8)
{
    // The length 4 is needed because the literal ends in a zero byte: built from a plain C string,
    // the mark would be three bytes long and every later offset would be off by one.
    return std::string("II\x2A\x00", 4) + imgb::le32(ifd);
}

std::string le16(uint32_t v)
{
    // Only the low 16 bits are kept, low byte first: 640 (0x0280) becomes 80 02.
    return std::string{(char)v, (char)(v >> 8)};
}

/* One raw little-endian entry. */
std::string le_entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t field)
{
    // An entry is 12 bytes: 2 + 2 + 4 + 4. The last field holds either the value itself, when it
    // fits in four bytes, or its offset in the file.
    return le16(tag) + le16(type) + imgb::le32(count) + imgb::le32(field);
}

/* A directory of n SHORT entries (tags 1..n) at offset 8. */
std::string directory_of(uint32_t n)
{
    // Entries start at offset 10, after the 8-byte header and the 2-byte count, so one entry gives
    // 8 + 2 + 12 + 4 = 26 bytes.
    std::string d = le_header() + le16(n);
    for (uint32_t i = 0; i < n; i++) d += le_entry((uint16_t)(i + 1), 3, 1, i);
    return d + imgb::le32(0);
}

} // namespace

// ---- header and directory ----

TEST(TiffParse, HeaderGivesByteOrderAndMagic)
{
    // For the rows with ok false the last two members are never compared, since the loop moves on
    // when there is no directory.
    struct Case {
        std::string head;
        bool ok;
        uint32_t big;
        uint16_t magic;
    } cases[] = {
        {std::string("II\x2A\x00", 4), true, 0, 42},
        {std::string("II\x52\x43", 4), true, 0, 0x4352}, /* DNG camera profile */
        {std::string("MM\x00\x2A", 4), true, 1, 42},
        {std::string("IM\x2A\x00", 4), false, 0, 0},
        {std::string("MI\x00\x2A", 4), false, 0, 0},
    };
    for (const Case &c : cases) {
        // The first letter decides how the rest is written. The mixed marks IM and MI thus get a
        // directory that is well formed in that order, which leaves the mark itself as the reason
        // to refuse them.
        bool big = c.head[0] == 'M';
        std::string d = c.head + (big ? imgb::be32(8) : imgb::le32(8));
        d += big ? imgb::be16(1) : le16(1);
        // A big-endian SHORT occupies the first two bytes of the value field, so 640 is written as
        // 16 bits and then padded. In little-endian order a 32-bit 640 already has its low bytes
        // first, so le_entry will do.
        d += big ? imgb::be16(256) + imgb::be16(3) + imgb::be32(1) + imgb::be16(640) + imgb::be16(0)
                 : le_entry(256, 3, 1, 640);
        // Zero has the same bytes in both orders, so the little-endian helper serves for either.
        d += imgb::le32(0);
        Q_TIFF *t = q_tiff_parse(d.data(), d.size());
        ASSERT_EQ(t != nullptr, c.ok) << c.head;
        if (!t) continue;
        EXPECT_EQ(t->big_endian, c.big);
        EXPECT_EQ(t->magic, c.magic);
        ASSERT_EQ(t->count, 1u);
        double v = 0;
        EXPECT_EQ(q_tiff_get_doubles(t, 256, &v, 1), 1u);
        EXPECT_EQ(v, 640.0);
        q_tiff_free(&t);
        EXPECT_EQ(t, nullptr);
    }
}

TEST(TiffParse, RefusesBadSizesAndOffsets)
{
    // 26 bytes: the count at 8, the entry at 10 to 21 and the next-IFD field at 22 to 25. The
    // cases below replace the header or cut this string short.
    std::string good = directory_of(1);
    /* 7 bytes */
    EXPECT_EQ(q_tiff_parse(good.data(), 7), nullptr);
    /* first IFD at 7 */
    std::string at7 = le_header(7) + good.substr(8);
    EXPECT_EQ(q_tiff_parse(at7.data(), at7.size()), nullptr);
    /* directory at length - 2 with a count of 1: the entry does not fit */
    std::string tail = le_header(10) + std::string(2, '\0') + le16(1);
    // The file is 12 bytes long and the count takes up the last two, at 10 and 11.
    EXPECT_EQ(q_tiff_parse(tail.data(), tail.size()), nullptr);
    /* directory offset past the end */
    std::string far = le_header(4000) + good.substr(8);
    EXPECT_EQ(q_tiff_parse(far.data(), far.size()), nullptr);
    EXPECT_EQ(q_tiff_parse_ifd(good.data(), good.size(), 0xFFFFFFFFull), nullptr);
    /* the directory's last byte cut off */
    std::string cut = good.substr(0, 8 + 2 + 12 - 1);
    // 21 bytes, while the entry needs 22.
    EXPECT_EQ(q_tiff_parse(cut.data(), cut.size()), nullptr);
    /* the next-IFD field is neither needed nor read */
    std::string no_next = good.substr(0, 8 + 2 + 12);
    Q_TIFF *t = q_tiff_parse(no_next.data(), no_next.size());
    EXPECT_NE(t, nullptr);
    q_tiff_free(&t);
}

TEST(TiffParse, EntryCountLimits)
{
    struct Case {
        uint32_t n;
        bool ok;
    } cases[] = {{0, false}, {1, true}, {4096, true}, {4097, false}};
    for (const Case &c : cases) {
        // The directory is complete for every n, so 4097 is refused for its count and not for
        // missing bytes.
        std::string d = directory_of(c.n);
        Q_TIFF *t = q_tiff_parse(d.data(), d.size());
        EXPECT_EQ(t != nullptr, c.ok) << c.n;
        if (t) {
            EXPECT_EQ(t->count, c.n);
            // Tags run from 1 to n in file order, so a last tag equal to n shows that the order
            // was kept and that no entry was lost at the limit.
            EXPECT_EQ(t->entries[c.n - 1].tag, c.n);
        }
        q_tiff_free(&t);
    }
}

TEST(TiffParse, SkipsBadEntriesAndKeepsTheirNeighbours)
{
    std::string d = le_header() + le16(7);
    // 8 + 2 + 84 + 4 = 98, the first byte after the next-IFD field. With 16 bytes of data the file
    // ends at 114.
    uint32_t data_at = 8 + 2 + 7 * 12 + 4;
    d += le_entry(10, 3, 1, 5);              /* kept */
    d += le_entry(11, 13, 1, 0);             /* type 13 (IFD): skipped */
    d += le_entry(12, 0, 1, 0);              /* type 0: skipped */
    d += le_entry(13, 3, 0, 0);              /* count 0: skipped */
    // It would run from 102 to 118, four bytes past the end at 114.
    d += le_entry(14, 4, 4, data_at + 4);    /* 16 bytes at data + 4, only 12 there: skipped */
    // 0x40000000 values of 4 bytes are 2^32 bytes, which wraps to 0 in 32 bits and would then seem
    // to fit anywhere.
    d += le_entry(15, 4, 0x40000000, 0);     /* count x size would overflow 32 bits: skipped */
    d += le_entry(16, 3, 3, data_at);        /* 6 bytes at data: kept */
    d += imgb::le32(0);
    d += le16(1) + le16(2) + le16(3) + std::string(10, '\0');
    ASSERT_EQ(d.size(), data_at + 16u);
    Q_TIFF *t = q_tiff_parse(d.data(), d.size());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 2u);
    EXPECT_EQ(t->entries[0].tag, 10);
    EXPECT_EQ(t->entries[1].tag, 16);
    // A skipped entry looks just like a tag that was never there: no entry and a count of 0.
    EXPECT_EQ(q_tiff_find(t, 14), nullptr);
    EXPECT_EQ(q_tiff_count(t, 14), 0u);
    double v[3];
    ASSERT_EQ(q_tiff_get_doubles(t, 16, v, 3), 3u);
    EXPECT_EQ(v[2], 3.0);
    q_tiff_free(&t);

    /* only unusable entries: a record with no entries, not NULL */
    std::string empty = le_header() + le16(2) + le_entry(1, 13, 1, 0) + le_entry(2, 3, 0, 0) +
                        imgb::le32(0);
    t = q_tiff_parse(empty.data(), empty.size());
    ASSERT_NE(t, nullptr);
    // This differs from a count field of 0, which makes the whole parse fail: here the file
    // declares two entries and both are dropped.
    EXPECT_EQ(t->count, 0u);
    q_tiff_free(&t);
}

TEST(TiffParse, ValueOffsetsInlineAndOutside)
{
    TiffBuilder b;
    b.shorts(0, 100, {7, 8});    /* 4 bytes: inline */
    b.shorts(0, 101, {1, 2, 3}); /* 6 bytes: stored after the directory */
    std::string d = b.build();
    Q_TIFF *t = q_tiff_parse(d.data(), d.size());
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->count, 2u);
    // An inline value lies in the entry's own last field, 8 bytes into it: 8 + 2 + 8 = 18.
    EXPECT_EQ(t->entries[0].value_offset, 8u + 2 + 8);
    // Two entries end at 34 and the next-IFD field at 38, where the outside data begins.
    EXPECT_EQ(t->entries[1].value_offset, 8u + 2 + 2 * 12 + 4);
    /* an offset that points past the buffer drops the entry */
    std::string bad = d;
    // This cuts into the six bytes of tag 101. Tag 100 has its value inside the directory and
    // survives.
    bad.resize(bad.size() - 2);
    Q_TIFF *t2 = q_tiff_parse(bad.data(), bad.size());
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(t2->count, 1u);
    EXPECT_EQ(t2->entries[0].tag, 100);
    q_tiff_free(&t2);
    q_tiff_free(&t);
}

TEST(TiffParse, SubDirectoryIsParsedFromTheSameBuffer)
{
    TiffBuilder b(true);
    int exif = b.add_ifd();
    b.pointer(0, 34665, exif);
    b.rationals(exif, 33434, {{1, 250}});
    std::string d = b.build();
    Q_TIFF *ifd0 = q_tiff_parse(d.data(), d.size());
    ASSERT_NE(ifd0, nullptr);
    // A double holds every 32-bit offset exactly, so the casts below lose nothing.
    double at = 0;
    ASSERT_EQ(q_tiff_get_doubles(ifd0, 34665, &at, 1), 1u);
    EXPECT_EQ((uint32_t)at, b.ifd_offset(exif));
    Q_TIFF *sub = q_tiff_parse_ifd(d.data(), d.size(), (uint64_t)at);
    ASSERT_NE(sub, nullptr);
    double t = 0;
    EXPECT_EQ(q_tiff_get_doubles(sub, 33434, &t, 1), 1u);
    EXPECT_DOUBLE_EQ(t, 0.004);
    /* the header is tested again: a pointer into the directory is not enough */
    EXPECT_EQ(q_tiff_parse_ifd(d.data() + 8, d.size() - 8, 0), nullptr);
    q_tiff_free(&sub);
    q_tiff_free(&ifd0);
}

TEST(TiffParse, NullArgumentsAreCheckedNotFatal)
{
    q_tiff_free(nullptr);
    Q_TIFF *t = nullptr;
    q_tiff_free(&t);
    EXPECT_EQ(t, nullptr);
    // The capture has to exist before the failing call, or its assert message would be missed.
    LogCapture log;
    EXPECT_EQ(q_tiff_parse(nullptr, 100), nullptr);
    EXPECT_NE(log.text().find("if( !(data) ) assert at line"), std::string::npos) << log.text();
    double v;
    EXPECT_EQ(q_tiff_get_doubles(nullptr, 1, &v, 1), 0u);
    // The buffer starts non-empty so that the check below can tell that a failed lookup cleared
    // it.
    char out[4] = "x";
    EXPECT_EQ(q_tiff_get_ascii(nullptr, 1, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(q_tiff_find(nullptr, 1), nullptr);
    EXPECT_EQ(q_tiff_count(nullptr, 1), 0u);
}

// ---- values ----

TEST(TiffValues, EveryTypeInBothByteOrders)
{
    for (bool big : {false, true}) {
        // Each tag number in this test equals the type number of its entry, so tag 6 is the signed
        // byte, tag 8 the signed short and so on.
        TiffBuilder b(big);
        b.bytes(0, 1, 1, std::string("\xFF", 1));
        b.shorts(0, 3, {65535});
        b.longs(0, 4, {0xFFFFFFFFu});
        // A zero denominator must read as 0.0 and not as infinity or NaN, here and for the signed
        // 7/0 below.
        b.rationals(0, 5, {{3, 4}, {0, 0}});
        b.bytes(0, 6, 6, std::string("\xFE", 1));
        b.shorts(0, 8, {0xFFFE}, 8);
        b.longs(0, 9, {0xFFFFFFFFu}, 9);
        b.rationals(0, 10, {{(uint32_t)-1, 2}, {5, (uint32_t)-1}, {7, 0}}, 10);
        float f = 1.5f;
        uint32_t fbits;
        // The float travels as its bit pattern in a 32-bit value, so that the builder puts it in
        // the right byte order.
        memcpy(&fbits, &f, 4);
        b.longs(0, 11, {fbits}, 11);
        double dv = -1234.5678;
        uint64_t dbits;
        memcpy(&dbits, &dv, 8);
        // An 8-byte value is written as two 32-bit halves. The high half comes first only in
        // big-endian order; each half is ordered by the builder.
        std::string dpay = big ? b.u32((uint32_t)(dbits >> 32)) + b.u32((uint32_t)dbits)
                               : b.u32((uint32_t)dbits) + b.u32((uint32_t)(dbits >> 32));
        b.entry(0, 12, 12, 1, dpay);
        b.ascii(0, 2, "text");
        b.bytes(0, 7, 7, "undef");
        std::string d = b.build();
        Q_TIFF *t = q_tiff_parse(d.data(), d.size());
        ASSERT_NE(t, nullptr);
        struct Case {
            uint16_t tag;
            size_t n;
            double v[3];
        } cases[] = {
            {1, 1, {255}},
            {3, 1, {65535}},
            {4, 1, {4294967295.0}},
            {5, 2, {0.75, 0.0}},
            {6, 1, {-2}},
            {8, 1, {-2}},
            {9, 1, {-1}},
            {10, 3, {-0.5, -5.0, 0.0}},
            {11, 1, {1.5}},
            {12, 1, {-1234.5678}},
            {2, 0, {}},
            {7, 0, {}},
            {999, 0, {}},
        };
        for (const Case &c : cases) {
            // 99 is not among the expected values, so an untouched slot can be told from a written
            // one.
            double out[3] = {99, 99, 99};
            ASSERT_EQ(q_tiff_get_doubles(t, c.tag, out, 3), c.n) << "tag " << c.tag << " big " << big;
            for (size_t i = 0; i < c.n; i++) EXPECT_EQ(out[i], c.v[i]) << "tag " << c.tag;
            if (c.n == 0) {
                EXPECT_EQ(out[0], 99.0) << "nothing written for tag " << c.tag;
            }
        }
        // Tag 10 has three values but there is room for one. The second is -5.0, so a write past
        // the limit would show in one[1].
        double one[3] = {0, 0, 0};
        EXPECT_EQ(q_tiff_get_doubles(t, 10, one, 1), 1u);
        EXPECT_EQ(one[1], 0.0);
        q_tiff_free(&t);
    }
}

TEST(TiffValues, AsciiCopiesBoundedText)
{
    TiffBuilder b;
    // Eight bytes with text in the first three: the copy must end at the first zero, not at the
    // count.
    b.entry(0, 270, 2, 8, std::string("abc\0\0\0\0\0", 8));
    b.entry(0, 271, 2, 5, std::string("Canon", 5)); /* no terminator in the file */
    b.shorts(0, 274, {6});
    b.ascii(0, 315, "first");
    b.ascii(0, 315, "second");
    std::string d = b.build();
    Q_TIFF *t = q_tiff_parse(d.data(), d.size());
    ASSERT_NE(t, nullptr);
    char out[64];
    EXPECT_EQ(q_tiff_get_ascii(t, 270, out, sizeof out), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(q_tiff_get_ascii(t, 271, out, sizeof out), 0);
    EXPECT_STREQ(out, "Canon");
    // A size of 4 leaves three characters and the terminator. Cutting the text still counts as
    // success.
    EXPECT_EQ(q_tiff_get_ascii(t, 271, out, 4), 0);
    EXPECT_STREQ(out, "Can");
    EXPECT_EQ(q_tiff_get_ascii(t, 271, out, 1), 0);
    EXPECT_STREQ(out, "");
    // The junk shows that a failed lookup empties the buffer instead of leaving old text there.
    strcpy(out, "junk");
    EXPECT_EQ(q_tiff_get_ascii(t, 274, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    EXPECT_EQ(q_tiff_get_ascii(t, 999, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    strcpy(out, "junk");
    // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
    EXPECT_EQ(q_tiff_get_ascii(t, 270, out, 0), -1);
    EXPECT_STREQ(out, "junk");
    /* duplicate tags: every lookup sees the first */
    EXPECT_EQ(q_tiff_get_ascii(t, 315, out, sizeof out), 0);
    EXPECT_STREQ(out, "first");
    // 6 is "first" with its terminator; "second" would give 7.
    EXPECT_EQ(q_tiff_count(t, 315), 6u);
    EXPECT_EQ(q_tiff_find(t, 315), &t->entries[3]);
    q_tiff_free(&t);
}

// ---- robustness ----

/* Mutated directories under the sanitizers: whatever the parser keeps must be
 * readable in full without leaving the buffer. The buffer is a copy of
 * exactly the mutated length, so a read past it is caught. */
TEST(TiffRobustness, MutatedDirectoriesNeverReadOutside)
{
    TiffBuilder b;
    int exif = b.add_ifd();
    b.ascii(0, 271, "Maker");
    b.shorts(0, 256, {1, 2, 3, 4});
    b.rationals(0, 282, {{72, 1}});
    b.pointer(0, 34665, exif);
    b.rationals(exif, 33434, {{1, 60}}, 10);
    b.bytes(exif, 37500, 7, std::string(40, 'x'));
    std::string seed = b.build();
    // A fixed seed repeats the same 3000 rounds on each run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 3000; round++) {
        std::string d = seed;
        int edits = 1 + (int)(rng() % 8);
        for (int e = 0; e < edits; e++) {
            // The position is taken from the current size because an earlier edit may have
            // shortened the string. A cut keeps at + 1 bytes, so the size never reaches 0 and the
            // remainder stays defined.
            size_t at = rng() % d.size();
            switch (rng() % 4) {
            case 0: d[at] = (char)rng(); break;
            case 1: d[at] = (char)0xFF; break;
            case 2: d.resize(at + 1); break;
            default: d[at] = (char)(rng() % 16); break;
            }
        }
        std::vector<unsigned char> copy(d.begin(), d.end());
        // 0 stands for the parse that follows the header's own offset. The other two go straight
        // to where the unedited seed had its directories, even if the header is now damaged or the
        // string is shorter.
        for (uint64_t offset : {(uint64_t)0, (uint64_t)8, (uint64_t)b.ifd_offset(exif)}) {
            Q_TIFF *t = offset ? q_tiff_parse_ifd(copy.data(), copy.size(), offset)
                               : q_tiff_parse(copy.data(), copy.size());
            if (!t) continue;
            for (uint64_t i = 0; i < t->count; i++) {
                const Q_TIFF_ENTRY &en = t->entries[i];
                // The count is widened before multiplying so that the check itself cannot wrap. It
                // stands before the vector below, whose size comes from the same count.
                ASSERT_LE(en.value_offset + (uint64_t)en.count * q_tiff_type_size(en.type), copy.size());
                std::vector<double> v(en.count);
                // The lookup goes by tag, so after an edit that duplicates a tag it reads the
                // first such entry; the vector's size still bounds what is written.
                q_tiff_get_doubles(t, en.tag, v.data(), v.size());
                char text[300];
                q_tiff_get_ascii(t, en.tag, text, sizeof text);
            }
            q_tiff_free(&t);
        }
    }
}
