/* Names as every screen shows them: escaped the one way, a long name
 * given way in its middle, and a camera named once. */
#include <gtest/gtest.h>

#include <string>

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
