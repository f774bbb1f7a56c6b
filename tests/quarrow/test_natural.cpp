/*
 * Checks a natural string order, in which runs of digits compare by value and letters compare
 * without case first. A table fixes the rules pair by pair, and further tests cover null and
 * counted strings and the sorting of a list. The last test uses random names to check that the
 * order is total, which sorting relies on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "q_natural.h"

namespace {

int cmp(const std::string &a, const std::string &b)
{
    // Passing the sizes keeps zero bytes inside a name significant, as the pair with an embedded
    // zero needs.
    return str_natcmp_ex(a.data(), a.size(), b.data(), b.size());
}

} // namespace

TEST(Natural, OrderTable)
{
    /* Each pair: the first sorts before the second. */
    const std::pair<std::string, std::string> less[] = {
        {"img2", "img10"},
        {"file 9.jpg", "file 10.jpg"},
        {"img2", "img02"},
        {"img02", "img002"},
        {"0", "00"},
        {"1", "001"},
        {"a1b01", "a01b1"},
        {"A1", "a01"},
        {"ABC", "abc"},
        {"Ab", "aB"},
        {"abc", "ABD"},
        {"x", "x0"},
        {"", "a"},
        {"a/", "a5"},
        {"a5", "a_"},
        {"a5", "aZ"},
        {"[", "A"},
        {"_", "a"},
        {"99999999999999999999999", "100000000000000000000000"},
        {"e", "\xe9"},
        {std::string("a\0b", 3), "a0b"},
        {"1.9", "1.10"},
        {"img", "img1"},
        {"a-1", "a1"},
        {"IMG_0009.CR2", "IMG_0010.CR2"},
        {"z9", "z10a"},
    };
    // Both directions are checked, so a rule that ignores argument order fails. Case and leading
    // zeros decide only between names otherwise equal: "abc" precedes "ABD" because c precedes d,
    // while "img2" precedes "img02" because both mean 2 and the first has fewer zeros. The long
    // runs of nines and zeros exceed 64 bits, so digits cannot be compared through an integer
    // type.
    for (const auto &p : less) {
        EXPECT_EQ(cmp(p.first, p.second), -1) << p.first << " < " << p.second;
        EXPECT_EQ(cmp(p.second, p.first), 1) << p.second << " > " << p.first;
    }
}

TEST(Natural, NullEmptyAndEquality)
{
    EXPECT_EQ(str_natcmp(NULL, NULL), 0);
    // Null and empty are distinct here: null sorts first.
    EXPECT_EQ(str_natcmp(NULL, ""), -1);
    EXPECT_EQ(str_natcmp("", NULL), 1);
    EXPECT_EQ(str_natcmp("", ""), 0);
    EXPECT_EQ(str_natcmp("img007", "img007"), 0);
    EXPECT_EQ(str_natcmp_ex(NULL, 0, "a", 1), -1);
    /* The counted form reads nothing past the lengths. */
    EXPECT_EQ(str_natcmp_ex("abcX", 3, "abcY", 3), 0);
    EXPECT_EQ(str_natcmp_ex("img12", 4, "img1", 4), 0);
    /* Results are exactly -1, 0 or +1. */
    EXPECT_EQ(str_natcmp("a", "z"), -1);
    EXPECT_EQ(str_natcmp("z", "a"), 1);
    EXPECT_EQ(str_natcmp("9", "100000"), -1);
}

TEST(Natural, SortsAListLikeAPerson)
{
    std::vector<std::string> names = {"img10.jpg", "IMG2.jpg", "img1.jpg", "img02.jpg",
                                      "img2.jpg",  "img002.jpg", "Img3.jpg", "img20.jpg"};
    // std::sort is not stable, but the result is still fixed, because names that differ never
    // compare as 0. The four names with the value 2 come out as IMG2, img2, img02, img002.
    std::sort(names.begin(), names.end(),
              [](const std::string &a, const std::string &b) { return cmp(a, b) < 0; });
    const std::vector<std::string> want = {"img1.jpg", "IMG2.jpg",   "img2.jpg",  "img02.jpg",
                                           "img002.jpg", "Img3.jpg", "img10.jpg", "img20.jpg"};
    EXPECT_EQ(names, want);
}

TEST(Natural, TotalOrderOverRandomNames)
{
    /* Random names from a small alphabet rich in digits, zeros, case and
     * separators: the order must be antisymmetric, transitive, and 0 only
     * for identical strings, as a sort and an SQLite collation need. */
    std::mt19937 rng(12345);
    // The repeated zeros make names that differ just in leading zeros more likely. The last byte
    // is negative where char is signed, so it exposes a signed comparison.
    const std::string alphabet = "0000112349aAbBzZ._- [\x80";
    std::vector<std::string> names;
    for (int i = 0; i < 160; i++) {
        std::string s;
        // Lengths run from 0 to 6, so empty and repeated names can occur.
        int len = (int)(rng() % 7);
        for (int k = 0; k < len; k++) s += alphabet[rng() % alphabet.size()];
        names.push_back(s);
    }
    for (const auto &a : names)
        for (const auto &b : names) {
            int ab = cmp(a, b), ba = cmp(b, a);
            ASSERT_TRUE(ab == -1 || ab == 0 || ab == 1);
            ASSERT_EQ(ab, -ba) << a << " | " << b;
            ASSERT_EQ(ab == 0, a == b) << a << " | " << b;
        }
    // Transitivity: whenever a precedes b and b precedes c, a must precede c. The 160 names give
    // up to 4,096,000 triples, and skipping pairs out of order avoids much of that work.
    for (const auto &a : names)
        for (const auto &b : names) {
            if (cmp(a, b) >= 0) continue;
            for (const auto &c : names) {
                if (cmp(b, c) >= 0) continue;
                ASSERT_EQ(cmp(a, c), -1) << a << " < " << b << " < " << c;
            }
        }
}
