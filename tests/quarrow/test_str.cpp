/*
 * Checks the growable Q_STR buffer and the plain text functions around it, from appending and
 * formatting to wildcard matching, number conversion and UTF-8 handling. The buffer tests hand
 * over the address of a Q_STR pointer, so that a call can create, grow or clear the record, and
 * then compare data, written and length directly. Many function tests run a table of cases through
 * one or two calls and name the input on a mismatch. Refusals are checked twice over: by the
 * return value and by the text a LogCapture, set up before the call, has gathered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "q_common.h"
#include "q_hash.h"
#include "q_str.h"
#include "test_support.h"

namespace {

// Goes by written and not by a terminator, so NUL bytes inside the content take part in the
// comparison.
std::string content(const Q_STR *s)
{
    return std::string(s->data, s->written);
}

// Copies the strings out, so the vector stays valid after the table is freed. A NULL table and one
// that starts with NULL both give an empty vector.
std::vector<std::string> pieces(char **tab)
{
    std::vector<std::string> v;
    for (char **p = tab; p && *p; p++) v.push_back(*p);
    return v;
}

} // namespace

// ---- string buffer ----

TEST(StrBuffer, EmptyRecordGrowsToExactSize)
{
    Q_STR *s = new_qstr(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->data, nullptr);
    // The last argument 1 allows the buffer to grow, and the same record comes back.
    EXPECT_EQ(qstrcat_ex(&s, "abc", 3, 1), s);
    // length is the whole allocation with its terminator (3 + 1), while written counts content
    // alone.
    EXPECT_EQ(s->length, 4u);
    EXPECT_EQ(s->written, 3u);
    EXPECT_EQ(std::string(s->data, 4), std::string("abc\0", 4));
    /* content may hold NUL bytes */
    EXPECT_NE(qstrcat_ex(&s, "x\0y", 3, 1), nullptr);
    EXPECT_EQ(content(s), std::string("abcx\0y", 6));
    EXPECT_EQ(s->length, 7u);
    EXPECT_EQ(s->data[s->written], 0);
    EXPECT_EQ(_free_qstr(&s), 1);
    EXPECT_EQ(s, nullptr);
}

TEST(StrBuffer, RefusalsLeaveTheDestinationUnchanged)
{
    LogCapture log;
    Q_STR *s = new_qstr(3); /* 4 bytes: room for 3 content bytes */
    ASSERT_NE(qstrcat_ex(&s, "ab", 2, 0), nullptr);
    // 2 bytes held, 2 new and the terminator make 5, too many for the 4-byte record, and the last
    // argument 0 forbids a resize.
    EXPECT_EQ(qstrcat_ex(&s, "cd", 2, 0), nullptr);
    EXPECT_NE(log.text().find("not enough space. Resize forbidden. 5 needed, 3 available"),
              std::string::npos);
    EXPECT_EQ(content(s), "ab");

    // Creating a record counts as a resize too, so a NULL destination is refused when resizing is
    // forbidden.
    Q_STR *none = NULL;
    EXPECT_EQ(qstrcat_ex(&none, "ab", 2, 0), nullptr);
    EXPECT_NE(log.text().find("3 needed, destination is NULL"), std::string::npos);

    // A length of 0 is an error here, not an append of nothing.
    EXPECT_EQ(qstrcat_bytes_ex(&s, "x", 0), nullptr);
    EXPECT_TRUE(log.has_message("Could not copy 0 or less (0) octet!"));
    EXPECT_EQ(content(s), "ab");

    Q_STR *other = char_to_qstr("keep");
    // A second pointer to the same record: if the call put a new record in dest, it would no
    // longer equal other.
    Q_STR *dest = other;
    EXPECT_EQ(char_to_qstr_ex("new", 3, &dest), 0);
    EXPECT_EQ(dest, other);
    EXPECT_EQ(content(other), "keep");
    EXPECT_TRUE(log.has_message("Data to copy: new"));

    // One byte is added for the terminator, so SIZE_MAX would wrap round to an allocation of 0.
    EXPECT_EQ(new_qstr(SIZE_MAX), nullptr);
    EXPECT_NE(log.text().find("would wrap the terminator allocation"), std::string::npos);

    Q_STR *zero = new_qstr(0);
    zero->data = NULL;
    EXPECT_EQ(qstrdup(zero), nullptr);
    _free_qstr(&zero);
    _free_qstr(&other);
    _free_qstr(&s);
    Q_STR *null_str = NULL;
    // The two free functions answer differently to a pointer that is already NULL, so their
    // results cannot be swapped for each other.
    EXPECT_EQ(_free_qstr(&null_str), 0);
    EXPECT_EQ(free_qstr_nolog(&null_str), 1);
}

TEST(StrBuffer, PrintfReplacesAndAppends)
{
    Q_STR *s = char_to_qstr("old content that is long");
    // The new text is shorter than the old, so written must drop to 4 or the old tail would show.
    ASSERT_NE(qstrprintf_ex(&s, "%d-%s", 42, "x"), nullptr);
    EXPECT_EQ(content(s), "42-x");
    // 4 bytes plus 36 make 40, more than the 24 the record was first made for, so this append has
    // to grow it.
    ASSERT_NE(qstrprintf_cat_ex(&s, " and %s", "more text beyond the old length"), nullptr);
    EXPECT_EQ(content(s), "42-x and more text beyond the old length");
    EXPECT_EQ(s->data[s->written], 0);
    Q_STR *dup = qstrdup(s);
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(content(dup), content(s));
    EXPECT_EQ(dup->length, s->length);
    _free_qstr(&dup);

    // Unlike an append with resizing forbidden, the formatted append makes the record itself when
    // given NULL.
    Q_STR *fresh = NULL;
    ASSERT_NE(qstrprintf_cat_ex(&fresh, "%s", "made"), nullptr);
    EXPECT_EQ(content(fresh), "made");
    // Emptying keeps the allocation, so data[0] can still be read afterwards.
    EXPECT_EQ(empty_qstr(fresh), 1);
    EXPECT_EQ(fresh->written, 0u);
    EXPECT_EQ(fresh->data[0], 0);
    // A size of 0 drops the data but leaves the record usable for a later resize. The size asked
    // for is taken exactly: 10 gives a length of 10, whereas new_qstr(3) gives 4.
    EXPECT_EQ(resize_qstr(fresh, 0), 1);
    EXPECT_EQ(fresh->data, nullptr);
    EXPECT_EQ(resize_qstr(fresh, 10), 1);
    EXPECT_EQ(fresh->length, 10u);
    _free_qstr(&fresh);
    _free_qstr(&s);
}

TEST(StrBuffer, WriteAndFitPlainBuffer)
{
    char *buf = NULL;
    size_t size = 0, written = 0;
    // With no buffer yet, one is made for 3 bytes, the terminator and 8 spare: 12.
    EXPECT_EQ(write_and_fit(&buf, &size, &written, "abc"), 1);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(written, 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(write_and_fit(&buf, &size, &written, "12345678"), 1);
    EXPECT_EQ(size, 20u); /* 12 bytes needed do not fit a 12-byte buffer: 12 + 8 spare */
    EXPECT_STREQ(buf, "abc12345678");
    // The source length is passed apart from the text, so 0 takes nothing of "z" and written stays
    // 3 + 8 = 11.
    EXPECT_EQ(write_and_fit_ex(&buf, &size, &written, "z", 0, 8), 1);
    EXPECT_EQ(written, 11u);
    // The buffer was allocated by the call but belongs to the caller.
    free(buf);
}

TEST(StrBuffer, FileRoundTrip)
{
    std::string dir = test_make_dir("qstr_files");
    Q_STR *s = NULL;
    // The length 8 is given because counting up to the first NUL would stop at 4 and lose "bin".
    qstrcat_ex(&s, "line\0bin", 8, 1);
    std::string path = dir + "/out.bin";
    ASSERT_EQ(qstr_to_file(s, path.c_str()), 1);
    EXPECT_EQ(test_read_file(path), std::string("line\0bin", 8));
    Q_STR *back = file_to_qstr(path.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(content(back), content(s));
    _free_qstr(&back);
    _free_qstr(&s);

    // An empty file yields a record with nothing written, which sets it apart from a file that
    // cannot be opened, where NULL comes back.
    test_write_file(dir + "/empty", "");
    Q_STR *empty = file_to_qstr((dir + "/empty").c_str());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->written, 0u);
    _free_qstr(&empty);

    LogCapture log;
    EXPECT_EQ(file_to_qstr((dir + "/missing").c_str()), nullptr);
    EXPECT_NE(log.text().find("Unable to open " + dir + "/missing for reading"), std::string::npos);
}

TEST(StrBuffer, TemplateExpansion)
{
    HASH_TABLE *table = new_ht(16);
    ASSERT_NE(table, nullptr);
    ht_put_string(table, "name", "Ada");
    ht_put_string(table, "nothing", NULL);
    // Only {{name}} is replaced. A key the table lacks, single braces, a key with a NULL value and
    // an opening without its closing braces stay as written.
    Q_STR *out = template_to_qstr("Hello {{name}}, {{missing}} {x} {{nothing}} {{name", table);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(content(out), "Hello Ada, {{missing}} {x} {{nothing}} {{name");
    _free_qstr(&out);

    // The longest key looked up has 255 bytes. With 256 the placeholder stays in the text although
    // the table holds that key.
    std::string key(256, 'k');
    ht_put_string(table, key.c_str(), "long");
    std::string tmpl = "a{{" + key + "}}b";
    out = template_to_qstr(tmpl.c_str(), table);
    EXPECT_EQ(content(out), tmpl);
    _free_qstr(&out);
    std::string key255(255, 'k');
    ht_put_string(table, key255.c_str(), "ok");
    out = template_to_qstr(("{{" + key255 + "}}").c_str(), table);
    EXPECT_EQ(content(out), "ok");
    _free_qstr(&out);

    // Without a table the template is copied unchanged, while a NULL template gives NULL.
    out = template_to_qstr("plain {{name}}", NULL);
    EXPECT_EQ(content(out), "plain {{name}}");
    _free_qstr(&out);
    EXPECT_EQ(template_to_qstr(NULL, table), nullptr);
    destroy_ht(&table);
}

TEST(StrBuffer, UrlEncoding)
{
    // ASCII letters, digits and - . _ ~ stay, and other bytes become % with two uppercase hex
    // digits, so the two bytes of é give two escapes. The slash is encoded as well, so a path
    // passed whole loses its separators.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"a b/c~", "a%20b%2Fc~"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"?&=%+", "%3F%26%3D%25%2B"},
    };
    for (const Case &c : cases) {
        Q_STR *s = q_str_url_encode(c.in);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(content(s), c.out) << c.in;
        _free_qstr(&s);
    }
    EXPECT_EQ(q_str_url_encode(NULL), nullptr);
}

// ---- text functions ----

TEST(StrFunc, SearchTrimAndCase)
{
    const char *hello = "hello world";
    // The result points into the searched text, not at a copy.
    EXPECT_EQ(q_strcasestr(hello, "WORLD"), hello + 6);
    EXPECT_EQ(q_strcasestr(hello, ""), hello);
    EXPECT_EQ(q_strcasestr("", "a"), nullptr);
    // An empty text gives NULL even for an empty needle, which would match at the start of any
    // other text.
    EXPECT_EQ(q_strcasestr("", ""), nullptr);
    EXPECT_EQ(q_strcasestr("abc", "abcd"), nullptr);

    char text[] = "  a b \n";
    // The result lies inside text and is not freed. The array must be writable, since the white
    // space at the end is cut off in place.
    EXPECT_STREQ(trim_nocopy(text), "a b");
    // trim returns an allocation that the caller frees, even when nothing but white space was
    // given.
    char *t = trim("   ");
    EXPECT_STREQ(t, "");
    free(t);
    t = trim("\tx y\r\n");
    EXPECT_STREQ(t, "x y");
    free(t);

    char buf[8];
    EXPECT_EQ(strup("aBc-1", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "ABC-1");
    // Only ASCII letters change case: the bytes C3 89, an uppercase É, come out as they went in.
    EXPECT_EQ(strlo("aBc\xC3\x89", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "abc\xC3\x89");
    /* the caller's size bounds the write */
    char small[4] = {'x', 'x', 'x', 'x'};
    // "abcd" needs 5 bytes with its terminator, so the call refuses before it writes the first
    // one.
    EXPECT_EQ(strup("abcd", small, sizeof small), 0);
    EXPECT_EQ(small[0], 'x');
    char same[] = "mixed";
    // Source and destination may be the same buffer.
    EXPECT_EQ(strup(same, same, sizeof same), 1);
    EXPECT_STREQ(same, "MIXED");
}

TEST(StrFunc, LineReading)
{
    std::string dir = test_make_dir("qfgets");
    test_write_file(dir + "/l", "one\ntwo");
    FILE *f = fopen((dir + "/l").c_str(), "r");
    char buf[16];
    // The newline stays in the result, and a last line without one is returned as it is.
    EXPECT_STREQ(qfgets(buf, sizeof buf, f), "one\n");
    EXPECT_STREQ(qfgets(buf, sizeof buf, f), "two");
    EXPECT_EQ(qfgets(buf, sizeof buf, f), nullptr);
    LogCapture log;
    // INT_MAX itself is already refused. The file is at its end, where NULL would come back
    // anyway, so it is the log text that proves the refusal.
    EXPECT_EQ(qfgets(buf, 2147483647u, f), nullptr);
    EXPECT_NE(log.text().find("size of 2147483647 too big, >INT_MAX"), std::string::npos);
    fclose(f);
}

TEST(StrFunc, IteratorsSkipAndCopy)
{
    // skipw passes over bytes equal to c, skipu over bytes that differ from it, both moving the
    // index by step. For a blank, skipw takes other white space too: in "a\t\n b" it goes from 1
    // over tab, newline and space to 4.
    struct Case {
        int until; /* 0 skipw, 1 skipu */
        const char *text;
        char c;
        size_t from;
        // May be negative or above 1. With 2 on "aaaaab" the index goes 0, 2, 4, 6, so the b at 5
        // is stepped over and the terminator ends the run.
        int step;
        int result;
        // The index also moves when the result is 0: skipu finds no blank in "abc" and ends at 4,
        // one past the terminator. A start of 9, beyond the text, is left alone. Check the result
        // before using the index to read.
        size_t at;
    } cases[] = {
        {0, "   abc", ' ', 0, 1, 1, 3},
        {1, "abc", ' ', 0, 1, 0, 4},
        {0, "xaaa", 'a', 3, -1, 1, 0},
        {0, "aaaa", 'a', 3, -1, 0, 0},
        {1, "ab=cd", '=', 0, 1, 1, 2},
        {1, "ab=cd", '=', 4, -1, 1, 2},
        {0, "a\t\n b", ' ', 1, 1, 1, 4},
        {0, "abc", 'a', 9, 1, 0, 9},
        {0, "aaaaab", 'a', 0, 2, 1, 6},
    };
    for (const Case &c : cases) {
        size_t it = c.from;
        int r = c.until ? skipu(c.text, c.c, &it, c.step) : skipw(c.text, c.c, &it, c.step);
        EXPECT_EQ(r, c.result) << c.text << " from " << c.from;
        EXPECT_EQ(it, c.at) << c.text << " from " << c.from;
    }

    char out[32];
    size_t it = 0;
    // The index is left on the delimiter, not after it, so a caller must step over it before
    // reading the value.
    EXPECT_EQ(strcpy_u("key=value", out, sizeof out, '=', &it), 1);
    EXPECT_STREQ(out, "key");
    EXPECT_EQ(it, 3u);
    it = 0;
    char four[4];
    // Four bytes hold three characters and the terminator. The result 0 reports the cut, and the
    // index ends at 4, so it does not give the number of bytes copied.
    EXPECT_EQ(strcpy_u("longkey=v", four, sizeof four, '=', &it), 0);
    EXPECT_STREQ(four, "lon");
    EXPECT_EQ(it, 4u);
    it = 4;
    // Reaching the end without a delimiter gives 0 as well, yet the output is complete: five bytes
    // from 4 lead to the terminator at 9.
    EXPECT_EQ(strcpy_u("key=value", out, sizeof out, '=', &it), 0);
    EXPECT_STREQ(out, "value");
    EXPECT_EQ(it, 9u);
}

TEST(StrFunc, SplitAndJoin)
{
    // The delimiter is matched as a whole from left to right, so "a---b" splits at the first two
    // dashes and leaves "-b".
    struct Case {
        const char *text, *delim;
        // 0 drops empty pieces. 1 keeps them, also before a leading and after a trailing
        // delimiter.
        int keep;
        std::vector<std::string> want;
    } cases[] = {
        {",a,,b,", ",", 0, {"a", "b"}},
        {",a,,b,", ",", 1, {"", "a", "", "b", ""}},
        {"a--b--", "--", 1, {"a", "b", ""}},
        {"a--b--", "--", 0, {"a", "b"}},
        {"a---b", "--", 1, {"a", "-b"}},
        {"", ",", 1, {""}},
        {"", ",", 0, {}},
        {"abc", ",", 2, {"abc"}},
    };
    for (const Case &c : cases) {
        char **tab = split(c.text, c.delim, c.keep);
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(pieces(tab), c.want) << c.text << " keep " << c.keep;
        // A split without pieces still returns a table that must be freed, but split_count gives
        // -1 for it, not 0.
        EXPECT_EQ(split_count(tab), c.want.empty() ? -1 : (int)c.want.size());
        EXPECT_EQ(free_split_result(&tab), 1);
        EXPECT_EQ(tab, nullptr);
    }
    // An empty delimiter is refused, so NULL means an error and not an empty result.
    EXPECT_EQ(split("a", "", 1), nullptr);
    EXPECT_EQ(free_split_result(NULL), 0);

    // join has no count to go by: the closing NULL ends the list.
    const char *abc[] = {"a", "b", "c", NULL};
    char *j = join((char **)abc, ", ");
    EXPECT_STREQ(j, "a, b, c");
    free(j);
    const char *none[] = {NULL};
    j = join((char **)none, ", ");
    EXPECT_STREQ(j, "");
    free(j);
    j = join((char **)abc, NULL);
    EXPECT_STREQ(j, "abc");
    free(j);
}

TEST(StrFunc, ReplaceAndSanitize)
{
    // Matches do not overlap: "aaaa" holds "aa" twice and gives "bb". An empty or NULL pattern and
    // a NULL replacement give an unchanged copy, so the caller frees the result in those cases
    // too.
    struct Case {
        const char *text, *pattern, *replacement, *want;
    } cases[] = {
        {"abcab", "ab", "xyz", "xyzcxyz"},
        {"aXbXc", "X", "", "abc"},
        {"aaaa", "aa", "b", "bb"},
        {"none", "q", "zz", "none"},
        {"keep", "", "z", "keep"},
        {"keep", NULL, "z", "keep"},
        {"keep", "e", NULL, "keep"},
        {"", "a", "b", ""},
    };
    for (const Case &c : cases) {
        char *r = str_replace(c.text, c.pattern, c.replacement);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.want);
        free(r);
    }
    EXPECT_EQ(str_replace(NULL, "a", "b"), nullptr);

    char name[] = "a/b:c*d";
    // The bytes are changed in place, so the name must be a writable array.
    EXPECT_EQ(str_sanitize(name, "/:*", '_'), 1);
    EXPECT_STREQ(name, "a_b_c_d");
    char part[] = "a/b/c";
    // The length 3 covers "a/b" only, and the second slash, at index 3, is left alone.
    EXPECT_EQ(str_sanitize_ex(part, 3, "/", 1, '-'), 1);
    EXPECT_STREQ(part, "a-b/c");
    char masked[] = "ab";
    EXPECT_EQ(str_sanitize_ex(masked, 2, "a\0b", 3, '.'), 1); /* the mask stops at its NUL */
    EXPECT_STREQ(masked, ".b");
}

TEST(StrFunc, WildcardMatching)
{
    // 1 is a match, 0 a mismatch, -2 a text that ran out while the pattern still needed bytes.
    // After a star a plain mismatch ends as -2 too, as with "x/y.JPG" and "*.jpg". Callers must
    // compare with 1, because -2 counts as true in C.
    struct Case {
        // The star also takes an empty run and passes over slashes, and a backslash makes the next
        // byte plain. In a set, a ] in first place and a - in first or last place are members
        // themselves.
        const char *text, *pattern;
        // Folding case applies to ranges as well: K fits [b-m] only in this variant.
        int want, want_nocase;
    } cases[] = {
        {"abc", "a[^b]c", 0, 0},
        {"adc", "a[^b]c", 1, 1},
        {"abc", "a?c", 1, 1},
        {"", "a", -2, -2},
        {"ab", "a*b*c", -2, -2},
        {"x/y.JPG", "*.jpg", -2, 1},
        {"x/y.jpg", "*.jpg", 1, 1},
        {"abc", "abc", 1, 1},
        {"abcd", "abc", 0, 0},
        {"abc", "a**", 1, 1},
        {"", "***", 1, 1},
        {"a*c", "a\\*c", 1, 1},
        {"abc", "a\\*c", 0, 0},
        {"a]c", "a[]]c", 1, 1},
        {"a-c", "a[-x]c", 1, 1},
        {"a-c", "a[x-]c", 1, 1},
        {"akc", "a[b-m]c", 1, 1},
        {"aKc", "a[b-m]c", 0, 1},
        {"azc", "a[b-m]c", 0, 0},
        {"a\xC3" "c", "a[!-~]c", 0, 0}, /* bytes from 0x80 sit below ASCII */
        {"a\xC3" "c", "a[\x80-a]c", 1, 1},
        /* unclosed sets never read past the pattern: '[' is then a plain byte */
        {"a[b", "a[b", 1, 1},
        {"ab", "a[b", 0, 0},
        {"a", "a[", -2, -2},
        {"a[", "a[^", -2, -2},
        {"x", "[", 0, 0},
        {"x", "[]", 0, 0},
        {"x", "[^]", 0, 0},
        {"a\\", "a\\", 1, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str_wildcard_match(c.text, c.pattern), c.want) << c.text << " ~ " << c.pattern;
        EXPECT_EQ(str_wildcard_match_nocase(c.text, c.pattern), c.want_nocase)
            << c.text << " ~ " << c.pattern;
    }
}

TEST(StrFunc, WildcardUnclosedSetReadsNothingBeyondThePattern)
{
    /* the pattern sits at the very end of its own allocation, so ASan sees
     * any byte read past its terminator */
    const char *patterns[] = {"[", "a[", "[^", "[]", "[^]", "*[a-", "*[\\"};
    for (const char *p : patterns) {
        size_t n = strlen(p) + 1;
        char *exact = (char *)malloc(n);
        memcpy(exact, p, n);
        // The results are dropped on purpose, since what counts here is which bytes are read. The
        // text starts with "a[", so patterns that begin with a get as far as their open set.
        str_wildcard_match("a[b]c", exact);
        str_wildcard_match_nocase("zzzzzz", exact);
        free(exact);
    }
}

TEST(StrFunc, NumberConversions)
{
    LogCapture log;
    // The -1 shows whether a failed conversion left the variable alone.
    int i = -1;
    // One trailing newline is tolerated, while other bytes after the digits make the conversion
    // fail.
    EXPECT_EQ(str_to_int("42\n", &i, 10), 1);
    EXPECT_EQ(i, 42);
    i = -1;
    EXPECT_EQ(str_to_int("42x", &i, 10), 0);
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(log.has_message("Impossible conversion for 42x"));
    // An empty text converts to 0 with success here, whereas str_to_long and its missing digits
    // fail below.
    EXPECT_EQ(str_to_int("", &i, 10), 1);
    EXPECT_EQ(i, 0);
    // One above the largest 32-bit int, and below it one under the smallest.
    EXPECT_EQ(str_to_int("2147483648", &i, 10), 0);
    EXPECT_TRUE(log.has_message("OVERFLOW reached when converting 2147483648 to int"));
    EXPECT_EQ(str_to_int("-2147483649", &i, 10), 0);
    EXPECT_TRUE(log.has_message("UNDERFLOW reached when converting -2147483649 to int"));
    // The end index is exclusive: 2 to 5 takes the bytes 2, 3 and 4, "123". An end before the
    // start is refused.
    EXPECT_EQ(str_to_int_ex("ab123cd", 2, 5, &i, 10), 1);
    EXPECT_EQ(i, 123);
    EXPECT_EQ(str_to_int_ex("ab123cd", 5, 2, &i, 10), 0);
    EXPECT_EQ(str_to_int("ff", &i, 16), 1);
    EXPECT_EQ(i, 255);

    // Earlier calls logged "Impossible" as well, so without clearing, the search below would find
    // their lines.
    log.clear();
    // The call creates this record to carry the message in place of the log, and the caller frees
    // it.
    Q_STR *infos = NULL;
    EXPECT_EQ(str_to_int_nolog("9x", 0, 2, &i, 10, &infos), 0);
    ASSERT_NE(infos, nullptr);
    EXPECT_EQ(content(infos), "Impossible conversion for 9x");
    EXPECT_EQ(log.text().find("Impossible"), std::string::npos);
    _free_qstr(&infos);

    long l = -1;
    EXPECT_EQ(str_to_long("", &l, 10), 0);
    EXPECT_TRUE(log.has_message(" number : 0  invalid  (no digits found, 0 returned)"));
    // More lenient than str_to_int: the leading digits are taken and the x is ignored.
    EXPECT_EQ(str_to_long("42x", &l, 10), 1);
    EXPECT_EQ(l, 42);
    // Twenty digits are too many for a long of 32 or 64 bits, so the case holds on either kind of
    // platform.
    EXPECT_EQ(str_to_long("99999999999999999999", &l, 10), 0);
    EXPECT_NE(log.text().find("(overflow occurred)"), std::string::npos);
    EXPECT_EQ(str_to_long("1", &l, 99), 0);
    EXPECT_NE(log.text().find("(base contains unsupported value)"), std::string::npos);

    int64_t ll = 0;
    // The smallest value is a valid result and must not be taken for an underflow, which starts
    // one below it.
    EXPECT_EQ(str_to_long_long("-9223372036854775808", &ll, 10), 1);
    EXPECT_EQ(ll, INT64_MIN);
    EXPECT_EQ(str_to_long_long("-9223372036854775809", &ll, 10), 0);
    EXPECT_TRUE(log.has_message("number: '-9223372036854775809' invalid (underflow occurred)"));
    EXPECT_EQ(str_to_long_long("x", &ll, 10), 0);
    EXPECT_TRUE(log.has_message("number: 'x' invalid (no digits found, 0 returned)"));
    EXPECT_EQ(str_to_long_long(NULL, &ll, 10), 0);
}

TEST(StrFunc, DirectoryScanWithPattern)
{
    std::string dir = test_make_dir("scan");
    test_make_dir("scan/sub");
    test_write_file(dir + "/A.JPG", "x");
    test_write_file(dir + "/b.png", "x");
    test_write_file(dir + "/sub/c.jpg", "x");
    LIST *list = new_generic_list(0);
    // The pattern ignores case, so A.JPG fits. The 1 goes down into sub, and the final 0 stores
    // each path as a plain C string.
    EXPECT_EQ(scan_dir_ex(dir.c_str(), "*.jpg", list, 1, 0), 1);
    std::vector<std::string> got;
    list_foreach(list, node) got.push_back((const char *)node->ptr);
    // The order in which a directory lists its entries is not fixed, hence the sort before
    // comparing.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{dir + "/A.JPG", dir + "/sub/c.jpg"}));
    list_destroy(&list);

    list = new_generic_list(0);
    // No descent this time, and the final 1 stores Q_STR records, so the node must be cast to that
    // type.
    EXPECT_EQ(scan_dir_ex(dir.c_str(), "*.jpg", list, 0, 1), 1);
    ASSERT_EQ(list->item_count, 1u);
    EXPECT_EQ(content((Q_STR *)list->start->ptr), dir + "/A.JPG");
    list_destroy(&list);

    list = new_generic_list(0);
    EXPECT_EQ(scan_dir(dir.c_str(), list, 0), 1);
    // The two files count, the directory sub does not.
    EXPECT_EQ(list->item_count, 2u);
    LogCapture log;
    EXPECT_EQ(scan_dir((dir + "/none").c_str(), list, 0), 0);
    EXPECT_TRUE(log.has_message("cannot open directory: " + dir + "/none"));
    EXPECT_EQ(scan_dir(dir.c_str(), NULL, 0), 0);
    list_destroy(&list);
}

TEST(StrFunc, Utf8Validity)
{
    // The rows sit on the edges of the encoding: F4 8F BF BF is U+10FFFF, the last character, and
    // F4 90 80 80 lies one past it. F0 90 80 80 is U+10000, the first that needs four bytes, so F0
    // 8F BF BF is overlong.
    struct Case {
        // A std::string with its own length lets one row hold a NUL byte, which is valid.
        std::string bytes;
        int want;
    } cases[] = {
        {"\xF4\x8F\xBF\xBF", 1}, {"\xF4\x90\x80\x80", 0}, {"\xE0\x80\x80", 0},
        {"\xED\xA0\x80", 0},     {"\xC0\x80", 0},         {"a\xC3\xA9z", 1},
        {std::string("a\0b", 3), 1}, {"\xC3", 0},         {"\xE2\x82", 0},
        {"\xF0\x8F\xBF\xBF", 0}, {"\xF0\x90\x80\x80", 1}, {"\x80", 0},
        {"\xEF\xBF\xBF", 1},     {"\xC3\x28", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_is_valid_utf8(c.bytes.data(), c.bytes.size()), c.want);
    EXPECT_EQ(str_is_valid_utf8(NULL, 0), 1);
    EXPECT_EQ(str_is_valid_utf8(NULL, 1), 0);
}

/* A text of any bytes escaped: every byte that is no part of a
 * well-formed character (a lead no character has, a form past U+10FFFF,
 * an overlong form, a surrogate, a sequence cut short) as "\xhh", the rest
 * kept, control bytes and backslashes too; a cut to the room never
 * splits a character or an escape; what comes out is always well-formed. */
TEST(StrFunc, Utf8EscapeShowsEveryByteOfNoCharacterAsItsHexCode)
{
    struct Case {
        std::string text;
        // The room includes the terminator: "ab\xff" needs 2 + 4 + 1 = 7 bytes, so 6 stops after
        // "ab".
        size_t size;
        std::string out;
    } cases[] = {
        {"plain \\ tab\t line\n", 64, "plain \\ tab\t line\n"},
        {"\xf4\x90\x80\x80", 64, "\\xf4\\x90\\x80\\x80"},
        {"a\xf4\xbf\xbf\xbf" "b", 64, "a\\xf4\\xbf\\xbf\\xbfb"},
        {"\xf4\x8f\xbf\xbf", 64, "\xf4\x8f\xbf\xbf"},
        {"\xf0\x9f\x93\xb7 \xe2\x82\xac \xc3\xa9", 64, "\xf0\x9f\x93\xb7 \xe2\x82\xac \xc3\xa9"},
        {"\xf5\x80\x80\x80", 64, "\\xf5\\x80\\x80\\x80"},
        {"\xfc\x84\x80\x80\x80\x80", 64, "\\xfc\\x84\\x80\\x80\\x80\\x80"},
        {"\xe0\x80\xaf", 64, "\\xe0\\x80\\xaf"},
        {"\xed\xbf\xbf", 64, "\\xed\\xbf\\xbf"},
        {"\xe2\x82", 64, "\\xe2\\x82"},
        {"\xe2\x82z", 64, "\\xe2\\x82z"},
        {"ab\xff", 6, "ab"},                  /* the escape would not fit whole */
        {"ab\xff", 7, "ab\\xff"},
        {"a\xc3\xa9", 3, "a"},               /* nor would the character */
        {"", 4, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.size));
        char out[64];
        // The filler makes a missing terminator visible, as the comparison would then find # after
        // the text.
        memset(out, '#', sizeof out);
        EXPECT_EQ(q_utf8_escape(c.text.c_str(), out, c.size), c.out.size());
        EXPECT_EQ(std::string(out), c.out);
        EXPECT_TRUE(str_is_valid_utf8(out, strlen(out)));
        // The length function knows no room, so it is compared only where the result was not cut.
        if (c.size == 64) {
            EXPECT_EQ(q_utf8_escaped_length(c.text.c_str()), c.out.size());
        }
    }
    // Starts out filled, to show that a NULL text still has an empty string written for it.
    char out[4] = "x";
    EXPECT_EQ(q_utf8_escape(NULL, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(q_utf8_escape("a", NULL, 4), 0u);
    EXPECT_EQ(q_utf8_escaped_length(NULL), 0u);
}

/* The bytes kept of a text cut to fit a room: whole when it fits, else
 * never ending inside a character, whatever its length (2, 3 or 4 bytes)
 * and wherever the room's end falls in it. */
TEST(StrFunc, Utf8FitNeverEndsInsideACharacter)
{
    const std::string euro = "\xE2\x82\xAC", clef = "\xF0\x9D\x84\x9E", e_acute = "\xC3\xA9";
    struct Case {
        std::string text;
        size_t room;
        size_t want;
    } cases[] = {
        {"abcdef", 10, 6},             /* fits: all of it */
        {"abcdef", 6, 6},              /* fits exactly */
        {"abcdef", 4, 4},              /* ASCII cuts anywhere */
        {"abcdef", 0, 0},
        {"ab" + e_acute, 3, 2},        /* the room ends after é's first byte */
        {"ab" + e_acute, 4, 4},
        {"ab" + euro + "z", 3, 2},     /* after the first of three bytes */
        {"ab" + euro + "z", 4, 2},     /* after the second */
        {"ab" + euro + "z", 5, 5},     /* right after the character */
        {"a" + clef + "z", 2, 1},      /* after the first of four bytes */
        {"a" + clef + "z", 3, 1},
        {"a" + clef + "z", 4, 1},      /* after the third: three steps back */
        {"a" + clef + "z", 5, 5},
        {euro + euro, 4, 3},           /* the second character is left out whole */
        {clef, 3, 0},                  /* no whole character fits */
        {"ab\x80\x80\x80\x80\x80z", 6, 3}, /* stray continuation bytes: three steps back at most */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " in " + std::to_string(c.room));
        // While the byte at the cut is a continuation byte, the cut moves back, three times at
        // most. For "a" and the clef in 4 it goes 4, 3, 2, 1 and keeps the "a". With stray bytes
        // it goes from 6 to 3 and stops there.
        const size_t kept = q_utf8_fit(c.text.data(), c.text.size(), c.room);
        EXPECT_EQ(kept, c.want);
        EXPECT_LE(kept, c.room < c.text.size() ? c.room : c.text.size());
    }
    EXPECT_EQ(q_utf8_fit(NULL, 5, 2), 0u);
}
