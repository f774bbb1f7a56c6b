/*
 * Checks the metadata kept for a photograph: its keywords, its text fields, its capture time and
 * the text forms of times, then reading it from an image, escaping captions for Markdown and the
 * XMP calls of a build without an XML library. One plain record with a fixed keyword table is
 * passed through most of these calls, and each test clears its own before use. Times are either
 * true moments in seconds or clock readings without a zone. Tests that depend on the time zone set
 * it themselves, because it belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "image_builder.h"
#include "meta/meta.h"
#include "q_markdown.h"
#include "test_support.h"

using namespace imgb;

namespace {

// This trusts the count in the record, so it is only for records whose count is in range; the
// tests that break the count on purpose do not use it.
std::vector<std::string> keywords(const PHOTO_META &m)
{
    std::vector<std::string> out;
    for (int i = 0; i < m.keyword_count; i++) out.push_back(m.keywords[i]);
    return out;
}

std::string clean(const std::string &text)
{
    char out[META_KEYWORD_SIZE];
    // With the buffer full of z, a missing terminator would show up in the length check below.
    memset(out, 'z', sizeof out);
    int rc = meta_keyword_clean(text.data(), text.size(), out);
    // The return value says whether anything is left after cleaning: 1 for a usable keyword, 0 for
    // an empty one.
    EXPECT_EQ(rc, out[0] != '\0') << text;
    EXPECT_LT(strlen(out), (size_t)META_KEYWORD_SIZE);
    return out;
}

void pin_utc()
{
    setenv("TZ", "UTC", 1);
    // Changing the variable alone is not enough; tzset makes the C library take up the new zone.
    tzset();
}

} // namespace

// ---- keywords ----

TEST(MetaKeywords, CleaningTrimsLevelsAndCuts)
{
    // Blanks are trimmed around each level and empty levels are dropped. The limit of 63 bytes is
    // for the whole path and not for each level, so a level of 70 letters after "a|" keeps 61 of
    // them.
    struct Case {
        std::string text, want;
    } cases[] = {
        {"  Trips | Italy |  Rome ", "Trips|Italy|Rome"},
        {" Places | \t | France ", "Places|France"},
        {"|a||", "a"},
        {"|", ""},
        {" \t\n ", ""},
        {"plain", "plain"},
        {std::string(70, 'k'), std::string(63, 'k')},
        {std::string(62, 'k') + "  tail", std::string(62, 'k')}, /* the cut leaves a blank: trimmed */
        {"a|" + std::string(70, 'b'), "a|" + std::string(61, 'b')},
    };
    for (const Case &c : cases) EXPECT_EQ(clean(c.text), c.want) << "'" << c.text << "'";
    /* a length shorter than the text takes only that much */
    char out[META_KEYWORD_SIZE];
    EXPECT_EQ(meta_keyword_clean("Rome, Italy", 4, out), 1);
    EXPECT_STREQ(out, "Rome");
}

TEST(MetaKeywords, HierarchyAddFindAndDuplicates)
{
    PHOTO_META m;
    meta_clear(&m);
    EXPECT_EQ(meta_keyword_add(&m, "  Trips | Italy |  Rome "), 1);
    EXPECT_EQ(keywords(m), std::vector<std::string>{"Trips|Italy|Rome"});
    // A duplicate is found without regard to case, and the spelling that was added first stays.
    EXPECT_EQ(meta_keyword_add(&m, "trips|italy|rome"), 0);
    // The searched text is cleaned like an added one, so blanks around the bars make no
    // difference. A parent level alone, as in the next check, does not count as the keyword.
    EXPECT_EQ(meta_keyword_find(&m, "TRIPS | ITALY | ROME"), 0);
    EXPECT_EQ(meta_keyword_find(&m, "Trips"), -1);
    EXPECT_EQ(meta_keyword_find(&m, "  "), -1);
    EXPECT_EQ(meta_keywords_have_hierarchy(&m), 1);
    EXPECT_EQ(meta_keyword_add(&m, " | "), 0);
    EXPECT_EQ(meta_keyword_add(nullptr, "x"), 0);
    EXPECT_EQ(meta_keyword_add(&m, nullptr), 0);

    m.keyword_count = -5; /* a broken count is reset by adding */
    EXPECT_EQ(meta_keyword_add(&m, "fresh"), 1);
    EXPECT_EQ(m.keyword_count, 1);
    // The reset makes the new keyword take slot 0, where the only keyword with levels stood.
    EXPECT_EQ(meta_keywords_have_hierarchy(&m), 0);
}

TEST(MetaKeywords, ListIsFullAtThirtyTwo)
{
    PHOTO_META m;
    meta_clear(&m);
    for (int i = 0; i < 32; i++) ASSERT_EQ(meta_keyword_add(&m, ("k" + std::to_string(i)).c_str()), 1);
    EXPECT_EQ(meta_keyword_add(&m, "k32"), 0);
    EXPECT_EQ(m.keyword_count, 32);
    // The count is taken as 32 at most, so the search still finds k31 in the last slot and adding
    // sees a full table.
    m.keyword_count = 1000; /* never read past the table */
    EXPECT_EQ(meta_keyword_find(&m, "k31"), 31);
    EXPECT_EQ(meta_keyword_add(&m, "another"), 0);
}

TEST(MetaKeywords, TextListsAndJoining)
{
    PHOTO_META m;
    meta_clear(&m);
    // Commas and semicolons both separate. The empty piece is dropped and A repeats a, so three
    // keywords remain.
    EXPECT_EQ(meta_keywords_set_text(&m, " a, b;  ; c ,A;"), 3);
    EXPECT_EQ(keywords(m), (std::vector<std::string>{"a", "b", "c"}));
    char buf[64];
    EXPECT_STREQ(meta_keywords_text(&m, buf, sizeof buf), "a, b, c");
    // A keyword that does not fit is left out whole together with its separator, so the text never
    // ends in half a keyword or a loose comma.
    EXPECT_STREQ(meta_keywords_text(&m, buf, 7), "a, b"); /* "a, b, c" needs 8 bytes */
    EXPECT_STREQ(meta_keywords_text(&m, buf, 1), "");
    strcpy(buf, "keep");
    // With no room even for a terminator, nothing may be written, and the caller still gets the
    // same pointer back.
    EXPECT_EQ(meta_keywords_text(&m, buf, 0), buf);
    EXPECT_STREQ(buf, "keep");
    EXPECT_STREQ(meta_keywords_text(nullptr, buf, sizeof buf), "");

    /* replacing clears what was there, slots included */
    EXPECT_EQ(meta_keywords_set_text(&m, "x"), 1);
    // Slot 1 held b before; clearing it keeps old text from staying behind the new count.
    EXPECT_EQ(m.keywords[1][0], '\0');
    EXPECT_EQ(meta_keywords_set_text(&m, nullptr), 0);
    EXPECT_EQ(m.keyword_count, 0);

    std::string many;
    for (int i = 0; i < 40; i++) many += "w" + std::to_string(i) + ";";
    // The first 32 of the 40 keywords are kept and the rest are dropped without an error.
    EXPECT_EQ(meta_keywords_set_text(&m, many.c_str()), 32);
    EXPECT_STREQ(m.keywords[31], "w31");
}

TEST(MetaKeywords, RemoveAndFlatten)
{
    PHOTO_META m;
    meta_clear(&m);
    meta_keyword_add(&m, "Places|France");
    meta_keyword_add(&m, "places|Italy");
    meta_keyword_add(&m, "Rome");
    char flat[8][META_KEYWORD_SIZE];
    // Flattening turns each level into a keyword of its own. The second "places" differs from the
    // first only in case, so it is not repeated and the five levels give four entries.
    int n = meta_keywords_flatten(&m, flat, 8);
    ASSERT_EQ(n, 4);
    EXPECT_STREQ(flat[0], "Places");
    EXPECT_STREQ(flat[1], "France");
    EXPECT_STREQ(flat[2], "Italy");
    EXPECT_STREQ(flat[3], "Rome");
    EXPECT_EQ(meta_keywords_flatten(&m, flat, 2), 2);
    EXPECT_EQ(meta_keywords_flatten(&m, nullptr, 2), 0);

    EXPECT_EQ(meta_keyword_remove(&m, 0), 1);
    EXPECT_EQ(keywords(m), (std::vector<std::string>{"places|Italy", "Rome"}));
    char zero[META_KEYWORD_SIZE] = {};
    // The later entries move down by one and the freed last slot is zeroed to its full size, not
    // merely ended at its first byte.
    EXPECT_EQ(memcmp(m.keywords[2], zero, sizeof zero), 0);
    // Two keywords are left, so index 2 is now just past the end and is refused.
    EXPECT_EQ(meta_keyword_remove(&m, 2), 0);
    EXPECT_EQ(meta_keyword_remove(&m, -1), 0);
}

// ---- the record ----

TEST(MetaRecord, EmptyEqualAndFill)
{
    PHOTO_META a, b;
    meta_clear(&a);
    meta_clear(&b);
    EXPECT_EQ(meta_is_empty(&a), 1);
    EXPECT_EQ(meta_is_empty(nullptr), 1);
    // The camera's time alone does not make a record worth keeping, yet it does count when two
    // records are compared.
    a.captured_camera = 5; /* not looked at */
    EXPECT_EQ(meta_is_empty(&a), 1);
    EXPECT_EQ(meta_equal(&a, &b), 0);
    a.captured_camera = 0;
    EXPECT_EQ(meta_equal(&a, &b), 1);
    EXPECT_EQ(meta_equal(&a, nullptr), 0);

    strcpy(b.city, "Rome");
    strcpy(b.caption, "Caption");
    meta_keyword_add(&b, "Trips|Italy");
    b.captured = 1000;
    EXPECT_EQ(meta_is_empty(&b), 0);
    strcpy(a.caption, "Mine");
    // The result is the number of fields filled. The caption is already set and is left alone, and
    // the whole keyword list counts as one field.
    EXPECT_EQ(meta_fill_missing(&a, &b), 2); /* city and the keyword list; never the time */
    EXPECT_STREQ(a.caption, "Mine");
    EXPECT_STREQ(a.city, "Rome");
    EXPECT_EQ(keywords(a), std::vector<std::string>{"Trips|Italy"});
    EXPECT_EQ(a.captured, 0);

    PHOTO_META c;
    meta_clear(&c);
    meta_keyword_add(&c, "own");
    // The keyword list is all or nothing: since the record has one keyword of its own, none are
    // merged in.
    EXPECT_EQ(meta_fill_missing(&c, &b), 2); /* caption and city; keywords untouched */
    EXPECT_EQ(keywords(c), std::vector<std::string>{"own"});
    EXPECT_EQ(meta_fill_missing(nullptr, &b), 0);
}

TEST(MetaRecord, CaptureTimeCorrection)
{
    PHOTO_META m;
    meta_clear(&m);
    // Without a correction, or without a record, the time passed in comes back unchanged.
    EXPECT_EQ(meta_capture_time(&m, 777), 777);
    EXPECT_EQ(meta_capture_time(nullptr, 777), 777);
    // The corrected time is stored next to the camera time it was made for, so the original is not
    // lost: 1000 + 5400 gives 6400, with 1000 beside it.
    meta_set_capture_time(&m, 1000, 1000 + 5400);
    EXPECT_EQ(m.captured, 6400);
    EXPECT_EQ(m.captured_camera, 1000);
    EXPECT_EQ(meta_capture_time(&m, 1000), 6400);
    meta_set_capture_time(&m, 1000, 1000); /* back to the camera's own time */
    EXPECT_EQ(m.captured, 0);
    EXPECT_EQ(m.captured_camera, 0);
    meta_set_capture_time(&m, 1000, 2000);
    // A new time of 0 means no correction, just like one equal to the camera's, and clears both
    // fields.
    meta_set_capture_time(&m, 1000, 0);
    EXPECT_EQ(m.captured, 0);
    EXPECT_EQ(m.captured_camera, 0);
}

// ---- time texts ----

TEST(MetaTime, FormatUtc)
{
    struct Case {
        int64_t seconds;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1715956205, "2024-05-17T14:30:05Z"},
        {-62135596800LL, "0001-01-01T00:00:00Z"},
        {253402300799LL, "9999-12-31T23:59:59Z"},
    };
    char buf[32];
    for (const Case &c : cases) {
        EXPECT_EQ(meta_time_format_utc(c.seconds, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.text);
        int64_t back = 0;
        // Parsing the text just made proves that both directions agree, also before 1970 and at
        // the first and last year that fit four digits.
        EXPECT_EQ(meta_time_parse_utc(buf, &back), 0) << buf;
        EXPECT_EQ(back, c.seconds);
    }
    // The text has 20 characters, so 21 bytes with the terminator is the smallest buffer that
    // works.
    EXPECT_EQ(meta_time_format_utc(0, buf, 20), -1);
    EXPECT_EQ(meta_time_format_utc(0, buf, 21), 0);
    EXPECT_EQ(meta_time_format_utc(0, nullptr, 40), -1);
    /* every day of four years round-trips */
    for (int64_t t = 946684800; t < 946684800 + 4 * 366 * 86400LL; t += 86400 + 3671) {
        // Each pass moves on by a day and 3671 seconds, which is 1:01:11, so the time of day
        // changes along with the date.
        ASSERT_EQ(meta_time_format_utc(t, buf, sizeof buf), 0);
        int64_t back;
        ASSERT_EQ(meta_time_parse_utc(buf, &back), 0) << buf;
        ASSERT_EQ(back, t);
    }
}

TEST(MetaTime, ParseUtcRefusesImpossibleDates)
{
    struct Case {
        const char *text;
        int rc;
        int64_t seconds;
    } cases[] = {
        {"2024-02-29T12:00:00Z", 0, 1709208000},
        {"1969-12-31T23:59:59Z", 0, -1},
        {"2023-02-29T12:00:00Z", -1, 0}, /* a common year */
        {"1900-02-29T00:00:00Z", -1, 0},
        {"2024-02-30T00:00:00Z", -1, 0},
        {"2024-04-31T00:00:00Z", -1, 0},
        {"2016-12-31T23:59:60Z", -1, 0}, /* second 60 */
        {"2024-01-01T24:00:00Z", -1, 0},
        {"2024-01-01T00:60:00Z", -1, 0},
        {"2024-13-01T00:00:00Z", -1, 0},
        {"2024-00-01T00:00:00Z", -1, 0},
        {"2024-01-01T00:00:00", -1, 0},
        {"2024-01-01T00:00:00Zx", -1, 0},
        {"2024-01-01T00:00:00+01:00", -1, 0},
        {"2024-01-01 00:00:00Z", -1, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        // The preset value has to survive a refusal: the parser writes its result only when the
        // whole text is accepted.
        int64_t out = 42;
        EXPECT_EQ(meta_time_parse_utc(c.text, &out), c.rc) << c.text;
        EXPECT_EQ(out, c.rc == 0 ? c.seconds : 42) << c.text;
    }
    int64_t out;
    EXPECT_EQ(meta_time_parse_utc(nullptr, &out), -1);
}

/* A clock reading's text is the UTC form without its "Z": no zone. It
 * reads back exactly, refuses what is not a real date, and is no UTC text
 * (nor the other way round). */
TEST(MetaTime, ClockTexts)
{
    char buf[32];
    struct Case {
        int64_t clock;
        const char *text;
    } cases[] = {
        {1711852200, "2024-03-31T02:30:00"}, {-1, "1969-12-31T23:59:59"}, {-62135596800LL, "0001-01-01T00:00:00"},
        {253402300799LL, "9999-12-31T23:59:59"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(meta_time_format_clock(c.clock, buf, sizeof buf), 0);
        EXPECT_STREQ(buf, c.text);
        int64_t back = 0;
        EXPECT_EQ(meta_time_parse_clock(buf, &back), 0) << buf;
        EXPECT_EQ(back, c.clock);
    }
    // Without the Z the text has 19 characters, so the smallest buffer is 20 bytes, one less than
    // for the UTC form.
    EXPECT_EQ(meta_time_format_clock(0, buf, 19), -1);
    EXPECT_EQ(meta_time_format_clock(0, buf, 20), 0);
    EXPECT_EQ(meta_time_format_clock(253402300800LL, buf, sizeof buf), -1); /* the year 10000 */
    for (const char *text : {"2024-03-31T02:30:00Z", "2024-02-30T00:00:00", "2024-01-01T00:00:60",
                             "2024-01-01T00:00:00+01:00", "2024-01-01 00:00:00", ""}) {
        int64_t out = 42;
        EXPECT_EQ(meta_time_parse_clock(text, &out), -1) << text;
        EXPECT_EQ(out, 42) << text;
    }
    int64_t out = 42;
    EXPECT_EQ(meta_time_parse_clock(nullptr, &out), -1);
}

/* A clock reading's fields are its own in every zone; a true moment becomes
 * the clock it shows in the zone now, and back. */
TEST(MetaTime, ClockFieldsAndMoments)
{
    // In these zone texts the sign counts hours west, so JST-9 is nine hours ahead of UTC and
    // EST5EDT is five hours behind in winter.
    for (const char *zone : {"UTC0", "JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0"}) {
        setenv("TZ", zone, 1);
        tzset();
        struct tm tm;
        // This reading is 02:30 on the day when Central European clocks jump from 02:00 to 03:00.
        // No true moment shows it there, so going through local time would change it.
        ASSERT_EQ(meta_clock_fields(1711852200, &tm), 0);
        char text[64];
        ASSERT_GT(strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %a %j", &tm), 0u);
        // The weekday and the day of the year are checked too, as strftime takes them from fields
        // of their own: 31 + 29 + 31 makes March 31 day 91 of a leap year.
        EXPECT_STREQ(text, "2024-03-31 02:30:00 Sun 091") << zone;
        ASSERT_EQ(meta_clock_fields(-1, &tm), 0);
        ASSERT_GT(strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %a %j", &tm), 0u);
        EXPECT_STREQ(text, "1969-12-31 23:59:59 Wed 365") << zone;
        EXPECT_EQ(meta_clock_fields(253402300800LL, &tm), -1);
        EXPECT_EQ(meta_clock_fields(0, nullptr), -1);
        // Zero stands for no time and stays zero in every zone; a plain conversion would turn it
        // into 32400 in JST-9.
        EXPECT_EQ(meta_time_to_clock(0), 0);
        EXPECT_EQ(meta_time_from_clock(0), 0);
    }
    struct Case {
        const char *zone;
        int64_t moment, clock;
    } cases[] = {
        {"JST-9", 1711846800, 1711846800 + 9 * 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799, 1711846799 + 3600},  /* 01:59:59 of winter */
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800, 1711846800 + 7200},  /* 03:00:00 of summer */
        {"EST5EDT,M3.2.0,M11.1.0", 1710054000, 1710054000 - 4 * 3600}, /* 03:00 of summer */
    };
    for (const Case &c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(meta_time_to_clock(c.moment), c.clock) << c.zone;
        EXPECT_EQ(meta_time_from_clock(c.clock), c.moment) << c.zone;
    }
    pin_utc();
}

TEST(MetaTime, ParseLocal)
{
    // An earlier test may have left another zone set, and the expected seconds below hold only for
    // UTC.
    pin_utc();
    struct Case {
        const char *text;
        int rc;
        int64_t seconds;
    } cases[] = {
        {"2024-05-17 14:30:05", 0, 1715956205},
        {"  2024-05-17 14:30  ", 0, 1715956200},
        {"2024-02-29 00:00", 0, 1709164800},
        {"2023-02-29 00:00", -1, 0},
        {"2024-04-31 10:00", -1, 0},
        {"2024-05-17 24:00", -1, 0},
        {"2024-05-17 10:00:60", 0, 1715940060}, /* a leap second: the next minute's first */
        {"1965-06-01 12:00", 0, -144676800},     /* before 1970 */
        {"1899-12-31 10:00", -1, 0},
        {"2024-05-17 10:00 x", -1, 0},
        {"2024-05-17T10:00", -1, 0},
        {"", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t out = 42;
        EXPECT_EQ(meta_time_parse_local(c.text, &out), c.rc) << c.text;
        EXPECT_EQ(out, c.rc == 0 ? c.seconds : 42) << c.text;
    }
    char buf[40];
    EXPECT_EQ(meta_time_format_local(1715956205, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2024-05-17T14:30:05+00:00");
    // The text has 25 characters with its offset, so a buffer of 25 bytes lacks room for the
    // terminator.
    EXPECT_EQ(meta_time_format_local(0, buf, 25), -1);
    // The zone is five hours behind UTC, so 14:30:05 becomes 09:30:05 with the offset -05:00.
    setenv("TZ", "EST+5", 1);
    tzset();
    EXPECT_EQ(meta_time_format_local(1715956205, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "2024-05-17T09:30:05-05:00");
}

TEST(MetaTime, Shifts)
{
    // The first number is hours, with an optional sign and at most six digits; minutes and seconds
    // need exactly two digits below 60. So "+1:30" gives 3600 + 1800 = 5400, and "2" means two
    // hours. The largest shift here does not fit a signed 32-bit number.
    struct Case {
        const char *text;
        int rc;
        int64_t seconds;
    } cases[] = {
        {"+1:30", 0, 5400},
        {"-0:00:30", 0, -30},
        {"  2  ", 0, 7200},
        {"-12", 0, -43200},
        {"999999:59:59", 0, 999999LL * 3600 + 3599},
        {"0", -1, 0},
        {"+0:00", -1, 0},
        {"1:5", -1, 0},
        {"1:60", -1, 0},
        {"1:05:7", -1, 0},
        {"1:05:61", -1, 0},
        {"1234567", -1, 0},
        {"1:30 x", -1, 0},
        {"+-1", -1, 0},
        {"", -1, 0},
        {"1:305", -1, 0},
    };
    for (const Case &c : cases) {
        int64_t out = 42;
        EXPECT_EQ(meta_parse_time_shift(c.text, &out), c.rc) << c.text;
        // On a refusal the result becomes 0, which the time parsers above do not do: they leave it
        // as it was. A shift of zero is refused as well.
        EXPECT_EQ(out, c.seconds) << c.text;
    }
}

// ---- reading a photograph ----

TEST(MetaFromFile, FillsFromTheFilesOwnMetadata)
{
    TiffBuilder b;
    // The milliseconds go into a second directory that the main one, number 0, points to, so the
    // reader has to follow that pointer to find them.
    int exif = b.add_ifd();
    b.ascii(0, 270, "Caption from the camera");
    b.ascii(0, 315, "Ada Example");
    b.ascii(0, 33432, "(c) Ada");
    b.pointer(0, 34665, exif);
    b.ascii(exif, 37521, "125");
    // This packet has no content, so it adds nothing and the texts must come from the tags in the
    // other segment.
    std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
    std::string path = test_home() + "/own.jpg";
    ASSERT_TRUE(test_write_file(path, jpeg_file(jpeg_app1_exif(b.build()) + jpeg_segment(0xE1, xmp))));
    PHOTO_META m;
    memset(&m, 'x', sizeof m);
    // The presets are values the file does not hold, so the results -1 for no rating and 0 for no
    // label must have been written by the call.
    int rating = 5, label = 3, ms = 0;
    ASSERT_EQ(meta_from_file(path.c_str(), &m, &rating, &label, &ms), 0);
    EXPECT_STREQ(m.artist, "Ada Example");
    EXPECT_STREQ(m.copyright, "(c) Ada");
    EXPECT_STREQ(m.caption, "Caption from the camera");
    EXPECT_STREQ(m.title, "");
    EXPECT_EQ(m.keyword_count, 0);
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(label, 0);
    EXPECT_EQ(ms, 125);

    EXPECT_EQ(meta_from_file((test_home() + "/missing.jpg").c_str(), &m, &rating, &label, &ms), -1);
    // A file that cannot be read still resets the outputs, so the 125 from the call before does
    // not linger.
    EXPECT_EQ(ms, -1);
    EXPECT_EQ(meta_from_file(path.c_str(), nullptr, &rating, nullptr, nullptr), -1);
    EXPECT_EQ(rating, -1);
}

// ---- Markdown escaping ----

TEST(MetaMarkdown, CaptionsCannotBecomeLinks)
{
    // Punctuation gets a backslash, and a line break becomes a blank so that it cannot start a new
    // block. In "\r\n" each of the two bytes becomes a blank, which is why two stand before the 1.
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"[click](http://evil.example/x)", "\\[click\\]\\(http\\:\\/\\/evil\\.example\\/x\\)"},
        {"see <https://a.b>", "see \\<https\\:\\/\\/a\\.b\\>"},
        {"# Heading\n- item\r\n1. x", "\\# Heading \\- item  1\\. x"},
        {"*bold* _it_ `code` ~~s~~ | a \\ b", "\\*bold\\* \\_it\\_ \\`code\\` \\~\\~s\\~\\~ \\| a \\\\ b"},
        {"Caf\xC3\xA9 Zoë", "Caf\xC3\xA9 Zoë"},
        {"", ""},
    };
    char out[256];
    for (const Case &c : cases) EXPECT_STREQ(meta_markdown_escape(c.text, out, sizeof out), c.want);
    /* a web address keeps no "://" that an autolink could start from */
    meta_markdown_escape("go to https://x.example now", out, sizeof out);
    EXPECT_EQ(std::string(out).find("://"), std::string::npos);
    /* cut at the buffer, never half an escape */
    EXPECT_STREQ(meta_markdown_escape("ab[cd", out, 4), "ab");
    EXPECT_STREQ(meta_markdown_escape("ab[cd", out, 5), "ab\\[");
    EXPECT_STREQ(meta_markdown_escape(nullptr, out, 5), "");
    /* every punctuation character of the output is escaped */
    std::string all;
    for (int ch = 1; ch < 128; ch++) all += (char)ch;
    // The 127 characters include 32 punctuation marks, which double, so the result takes 159 bytes
    // and is not cut here.
    char big[512];
    std::string esc = meta_markdown_escape(all.c_str(), big, sizeof big);
    for (size_t i = 0; i < esc.size(); i++) {
        // No control character may come through, as a tab or line break could change how the text
        // is laid out.
        ASSERT_GE((unsigned char)esc[i], 32u);
        if (esc[i] == '\\') {
            ASSERT_LT(i + 1, esc.size());
            ASSERT_TRUE(ispunct((unsigned char)esc[i + 1]));
            // The escaped character is skipped with its backslash, otherwise the second half of an
            // escaped backslash would be taken for the start of a new escape.
            i++;
        } else {
            ASSERT_FALSE(ispunct((unsigned char)esc[i])) << esc[i];
        }
    }
}

/* Through the program's own Markdown parser, with every option on: an
 * escaped caption is one paragraph of plain text equal to the caption. */
TEST(MetaMarkdown, EscapedCaptionsParseAsPlainText)
{
    const char *captions[] = {
        "[click](http://evil.example/x)",
        "![img](https://evil.example/p.png) and <https://evil.example>",
        "visit http://evil.example/a) now",
        "[rel](a/b.md) [frag](#s) [mail](mailto:someone@example.org)",
        "# Not a heading",
        "- not a list",
        "1. not ordered",
        "> not a quote",
        "| a | b |\n|---|---|",
        "---",
        "*em* **strong** _u_ `code` ~~strike~~ \\* \\",
        "    indented code?",
    };
    int options = 0x1FF; /* every parse option */
    for (const char *caption : captions) {
        char escaped[1024];
        meta_markdown_escape(caption, escaped, sizeof escaped);
        Q_MARKDOWN_DOC doc;
        q_markdown_parse(escaped, strlen(escaped), options, &doc);
        // This has to stop the test when it fails, because the lines below read the first block
        // without checking again.
        ASSERT_EQ(doc.count, 1u) << caption;
        EXPECT_EQ(doc.blocks[0].type, (uint32_t)Q_MARKDOWN_BLOCK_PARAGRAPH) << caption;
        std::string shown;
        // The text may be split into several spans, so they are joined before comparing, and none
        // of them may carry a style or an address.
        for (size_t i = 0; i < doc.blocks[0].spans.count; i++) {
            const Q_MARKDOWN_SPAN &span = doc.blocks[0].spans.spans[i];
            EXPECT_EQ(span.flags, 0u) << caption;
            EXPECT_EQ(span.url, nullptr) << caption;
            shown += span.text;
        }
        std::string want = caption;
        // Two differences are expected: line breaks arrive as blanks, and blanks at the start of a
        // paragraph are not shown.
        for (char &c : want)
            if (c == '\n') c = ' ';
        size_t lead = want.find_first_not_of(' ');
        EXPECT_EQ(shown, want.substr(lead == std::string::npos ? 0 : lead)) << caption;
        // The parsed document holds its own memory, so it is released before the next caption
        // reuses the variable.
        q_markdown_free(&doc);
    }
}

// ---- XMP in this build ----

TEST(MetaXmp, BuiltWithoutAnXmlLibrary)
{
    EXPECT_EQ(meta_xmp_available(), 0);
    const char *texts[] = {"ok", "bad argument", "built without libxml2",
                           "the file there is not XMP, left alone", "the file could not be written",
                           "out of memory"};
    // The position in the table is the code the XMP calls return, so the 2 expected further down
    // means built without libxml2.
    for (int i = 0; i < 6; i++) EXPECT_STREQ(meta_xmp_strerror(i), texts[i]);
    EXPECT_STREQ(meta_xmp_strerror(6), "unknown error");
    EXPECT_STREQ(meta_xmp_strerror(-1), "unknown error");

    char path[32];
    // Making the sidecar's name needs no XML library, so it works in this build. The suffix is
    // added after the full file name, extension included.
    EXPECT_EQ(meta_xmp_path("/p/IMG_1.CR2", path, sizeof path), 0);
    EXPECT_STREQ(path, "/p/IMG_1.CR2.xmp");
    // The result has 16 characters and needs 17 bytes with its terminator; a name that does not
    // fit is refused and not cut.
    EXPECT_EQ(meta_xmp_path("/p/IMG_1.CR2", path, 16), -1);
    EXPECT_EQ(meta_xmp_path(nullptr, path, sizeof path), -1);

    PHOTO_META m;
    meta_clear(&m);
    int rating = 4, label = 2;
    // Even when reading is not possible, the rating and label go back to their values for none, so
    // a caller does not keep the 4 and 2 set above.
    EXPECT_EQ(meta_xmp_read_packet("<x/>", 4, &m, &rating, &label), 2);
    EXPECT_EQ(rating, -1);
    EXPECT_EQ(label, 0);
    EXPECT_EQ(meta_xmp_write("/p/x.jpg", &m), 2);
    int called = 0;
    // The counter reaches the callback through the user pointer, and its staying at 0 shows that
    // no row was reported.
    EXPECT_EQ(meta_xmp_rows("<x/>", 4, [](const char *, const char *, void *u) { ++*(int *)u; }, &called), 2);
    EXPECT_EQ(called, 0);
    int64_t stamp = 9;
    EXPECT_EQ(meta_xmp_read_file("/p/x.xmp", &m, &rating, &stamp), 2);
    // The stamp is reset like the rating, so an old value cannot pass for the time of a file that
    // was not read.
    EXPECT_EQ(stamp, 0);
}
