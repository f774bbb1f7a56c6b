/* Names as every screen shows them: escaped the one way, a long name
 * given way in its middle, and a camera named once. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "q_str.h"
#include "ui/ui_text.h"

TEST(UiText, NamesAreEscapedApartAndLongOnesGiveWayInTheirMiddle)
{
    struct Case {
        const char *name;
        size_t room;
        const char *shown;
    } const cases[] = {
        {"a.jpg", 60, "a.jpg"},
        {"bad\xffname.jpg", 60, "bad\\xffname.jpg"},
        {"bad\\xffname.jpg", 60, "bad\\\\xffname.jpg"}, /* typed with a backslash: never the same */
        {"/home/you/photographs/IMG_0001.CR3", 60, "IMG_0001.CR3"},
        {"2003-05-12_18-30-45_Canon_PowerShot_G2_studio_session_0001.crw", 30, "2003-05-12_18-...sion_0001.crw"},
        {"2003-05-12_bad\xff_0001.crw", 16, "2003-05...01.crw"},
        /* accented and CJK names: the cut falls inside a character at the
         * start, the end or both, and leaves it out whole */
        {"\xc3\xa9t\xc3\xa9_\xc3\xa0_Z\xc3\xbcrich_caf\xc3\xa9_0001.jpg", 16, "\xc3\xa9t\xc3\xa9_...001.jpg"},
        {"\xc3\xa9t\xc3\xa9_\xc3\xa0_Z\xc3\xbcrich_caf\xc3\xa9_0001.jpg", 23, "\xc3\xa9t\xc3\xa9_\xc3\xa0_Z..._0001.jpg"},
        {"\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c\xe6\x99\xaf_2024\xe5\xb9\xb4_0001.jpg", 23,
         "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae..._0001.jpg"},
        {"\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c\xe6\x99\xaf_2024\xe5\xb9\xb4_0001.jpg", 25,
         "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae...4\xe5\xb9\xb4_0001.jpg"},
        {"", 60, ""},
    };
    for (const Case &c : cases) {
        char out[128];
        EXPECT_STREQ(ui_text_file_name(c.name, c.room, out, sizeof out), c.shown) << c.name;
        EXPECT_LE(std::string(out).size(), c.room);
    }
    char out[8] = "x";
    EXPECT_STREQ(ui_text_file_name(nullptr, 10, out, sizeof out), "");
    EXPECT_STREQ(ui_text_name("abcdefghijkl", 60, out, sizeof out), "ab...kl"); /* the buffer bounds the room */
    /* in every room, whole characters on both sides of "..." */
    for (const char *name : {"\xc3\xa9t\xc3\xa9_\xc3\xa0_Z\xc3\xbcrich_caf\xc3\xa9_0001.jpg",
                             "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c\xe6\x99\xaf_2024\xe5\xb9\xb4_0001.jpg"})
        for (size_t room = 3; room < strlen(name); room++) {
            char shown[128];
            const std::string s = ui_text_name(name, room, shown, sizeof shown);
            const size_t dots = s.find("...");
            ASSERT_NE(dots, std::string::npos) << room;
            EXPECT_TRUE(str_is_valid_utf8(s.data(), dots)) << room << ": " << s;
            EXPECT_TRUE(str_is_valid_utf8(s.data() + dots + 3, s.size() - dots - 3)) << room << ": " << s;
            EXPECT_LE(s.size(), room);
        }
}

TEST(UiText, ACameraIsNamedOnceWhenItsModelRepeatsTheMake)
{
    struct Case {
        const char *make, *model, *shown;
    } const cases[] = {
        {"Canon", "Canon PowerShot G6", "Canon PowerShot G6"},
        {"Canon", "Canon PowerShot SX150 IS", "Canon PowerShot SX150 IS"},
        {"CANON", "Canon EOS 5D", "Canon EOS 5D"},
        {"NIKON CORPORATION", "NIKON D90", "NIKON D90"},
        {"Canon", "PowerShot S40", "Canon PowerShot S40"},
        {"Kodak", "KodakDC120", "Kodak KodakDC120"}, /* a model that only starts with the letters keeps the make */
        {"", "Test Body", "Test Body"},
        {"Veltrano", "", "Veltrano"},
        {nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_STREQ(ui_text_camera(c.make, c.model, out, sizeof out), c.shown)
            << (c.make ? c.make : "NULL") << " / " << (c.model ? c.model : "NULL");
    }
}
