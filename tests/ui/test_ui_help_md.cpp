/* The Markdown escaping append of the keys page and the File metadata
 * page: exact bytes written, cut short of the buffer's end, always
 * terminated. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/ui_help.h"

namespace {

struct EscapeCase {
    const char *text;
    int cell;
    const char *want;
};

TEST(HelpMarkdownAppend, EscapesCellsAndCopiesPlainText)
{
    const EscapeCase cases[] = {
        {"Exposure", 1, "Exposure"},
        {"a|b", 1, "a/b"},
        {"a|b", 0, "a|b"},
        {"*stars*", 1, "`*stars*`"},
        {"file_name", 1, "`file_name`"},
        {"[1]", 1, "`[1]`"},
        {"x]", 1, "`x]`"},
        {"~tilde", 1, "`~tilde`"},
        {"it`s", 1, "`it's`"},
        {"a|*b`", 1, "`a/*b'`"},
        {"*plain*", 0, "*plain*"},
        {"", 1, ""},
    };
    for (const EscapeCase &c : cases) {
        char buf[64];
        memset(buf, 'Z', sizeof buf);
        strcpy(buf, "> ");
        size_t pos = 2;
        ui_help_md_append(buf, sizeof buf, &pos, c.text, c.cell);
        EXPECT_EQ(std::string("> ") + c.want, buf) << c.text << " cell " << c.cell;
        EXPECT_EQ(pos, strlen(buf)) << c.text;
    }
}

TEST(HelpMarkdownAppend, StopsTwoBytesShortAndAlwaysTerminates)
{
    /* size 8: content stops at 6, the closing backtick may take byte 6 and
     * the terminator byte 7 */
    struct Cut {
        size_t start;
        const char *text;
        int cell;
        const char *want; /* the whole buffer as a string */
        size_t pos;
    } cases[] = {
        {0, "abcdefghij", 0, "abcdef", 6},
        {0, "abcdefghij", 1, "abcdef", 6},
        {0, "_bcdefghij", 1, "`_bcde`", 7},
        {4, "xyz", 0, "....xy", 6},
        {6, "xyz", 0, "......", 6}, /* within 2 bytes of the end: nothing */
        {7, "xyz", 0, ".......", 7},
    };
    for (const Cut &c : cases) {
        char buf[8];
        memset(buf, '.', sizeof buf);
        buf[c.start] = '\0';
        size_t pos = c.start;
        ui_help_md_append(buf, sizeof buf, &pos, c.text, c.cell);
        EXPECT_EQ(std::string(c.want), std::string(buf, strnlen(buf, sizeof buf))) << c.text << " at " << c.start;
        EXPECT_EQ(pos, c.pos) << c.text << " at " << c.start;
        EXPECT_NE(memchr(buf, '\0', sizeof buf), nullptr);
    }
}

TEST(HelpMarkdownAppend, IgnoresMissingArgumentsAndTinyBuffers)
{
    char buf[3] = {'q', 'q', '\0'};
    size_t pos = 0;
    ui_help_md_append(buf, 2, &pos, "abc", 0);
    ui_help_md_append(nullptr, 64, &pos, "abc", 0);
    ui_help_md_append(buf, sizeof buf, nullptr, "abc", 0);
    ui_help_md_append(buf, sizeof buf, &pos, nullptr, 0);
    EXPECT_EQ(std::string("qq"), buf);
    EXPECT_EQ(pos, 0u);
    ui_help_md_append(buf, sizeof buf, &pos, "abc", 0); /* size 3: one byte of text */
    EXPECT_EQ(std::string("a"), buf);
    EXPECT_EQ(pos, 1u);
}

} // namespace
