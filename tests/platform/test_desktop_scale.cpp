/* The desktop's interface scale: GDK_SCALE first, else Xft.dpi of the X
 * resources, else 1. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

// Feeds resource text straight to the parser, so no X server is needed. The name must be exactly
// Xft.dpi, on whichever line it stands, and 0 means no usable value: "96dpi" gives 0, not 96.
TEST(DesktopScale, XftDpiIsReadFromTheResourceText)
{
    const struct {
        const char *resources;
        float dpi;
    } cases[] = {
        {"Xft.dpi:\t96\n", 96},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144},
        {"Xft.dpi: 120", 120},
        {"Xft.dpi:\t110.5\n", 110.5f},
        {"*dpi:\t144\n", 0},
        {"Xcursor.size:\t24\nXft.dpix:\t144\n", 0},
        {"Xft.dpi:\t0\n", 0},
        {"Xft.dpi:\t-96\n", 0},
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpi:\t96dpi\n", 0},
        {"", 0},
        {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_FLOAT_EQ(platform_xft_dpi(c.resources), c.dpi) << (c.resources ? c.resources : "NULL");
}

TEST(DesktopScale, GdkScaleWinsAndNonsenseIsPassedOver)
{
    const char *display = getenv("DISPLAY");
    // Copied because the text getenv returned may not outlive the unsetenv below.
    std::string saved = display ? display : "";
    unsetenv("DISPLAY"); /* no X server to ask: 1 unless GDK_SCALE says otherwise */
    const struct {
        const char *gdk;
        float scale;
    } cases[] = {{"2", 2}, {"1.5", 1.5f}, {"0", 1}, {"-2", 1}, {"two", 1}, {"2x", 1}, {"", 1}, {nullptr, 1}};
    for (const auto &c : cases) {
        // A null entry means the variable is absent, which differs from the "" case, where it is
        // set but empty.
        if (c.gdk)
            setenv("GDK_SCALE", c.gdk, 1);
        else
            unsetenv("GDK_SCALE");
        EXPECT_FLOAT_EQ(platform_desktop_scale(), c.scale) << (c.gdk ? c.gdk : "unset");
    }
    unsetenv("GDK_SCALE");
    // The old pointer only tells whether DISPLAY was set; the value comes from the copy.
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}
