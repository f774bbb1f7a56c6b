/* The cull window over a real burst: three JPEGs made here of one picture,
 * taken a second apart (capture times written by exiftool), the third
 * blurred. The real index and measuring jobs run; the window lists one
 * burst with the blurred frame as its soft member, at the time its
 * camera's clock read: 02:30 of the night Central Europe's clocks skip
 * from 02:00 to 03:00, read there. */
#include "shell_test.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/task.h"
#include "app/velt_jobs.h"
#include "capture_files.h"
#include "catalog/catalog.h"
#include "dng_writer.h"
#include "ui/ui_cull.h"

namespace {

class CullBurst : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("catalog.db");
        ui_shell_layout(app);
    }
    static void TearDownTestSuite()
    {
        if (app && app->catalog) {
            settle(60);
            jobs_shutdown(queue);
        }
        stop();
    }
};

/* A 256 x 256 picture: a broad shading every frame shares, and, unless
 * blurred, a checker of 8-pixel blocks on top of it. */
std::string burst_frame(bool blurred)
{
    std::vector<uint8_t> rgb(256 * 256 * 3);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++) {
            double v = 128 + 60 * std::sin(x / 40.0) * std::cos(y / 55.0);
            if (!blurred) v += ((x / 8 + y / 8) % 2) ? 45 : -45;
            const uint8_t g = (uint8_t)std::lround(v < 0 ? 0 : v > 255 ? 255 : v);
            for (int c = 0; c < 3; c++) rgb[((size_t)y * 256 + x) * 3 + c] = g;
        }
    return test_jpeg_blocks(256, 256, rgb);
}

} // namespace

TEST_F(CullBurst, ABurstOfThreeWithOneBlurredGivesOneBurstAndOneSoftFrame)
{
    if (system("exiftool -ver >/dev/null 2>&1") != 0) GTEST_SKIP() << "exiftool is not installed";
    ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string dir = test_make_dir("burst");
    const char *names[3] = {"burst-1.jpg", "burst-2.jpg", "burst-3.jpg"};
    for (int i = 0; i < 3; i++) {
        const std::string path = dir + "/" + names[i];
        ASSERT_TRUE(test_write_file(path, burst_frame(i == 2)));
        const std::string when = "2024:03:31 02:30:0" + std::to_string(i);
        ASSERT_EQ(system(("exiftool -q -overwrite_original '-DateTimeOriginal=" + when + "' '" + path +
                          "' >/dev/null 2>&1")
                             .c_str()),
                  0);
    }
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), 3);
    settle(60);
    ui_browser_refresh(app);
    CATALOG_ENTRY e{};
    ASSERT_TRUE(ui_browser_entry_at(0, &e));
    ASSERT_GT(e.captured, 0) << "the index read the capture time";
    ASSERT_EQ(ui_cull_open(app), 3u);
    settle(60);
    const char *label = q_gui_label_get_text(app->gui, _ui_cull_widget(1));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(std::string(label).rfind("3 photographs measured: 1 groups (3 photographs), 1 soft next to their "
                                       "group's sharpest.",
                                       0),
              0u)
        << label;
    ASSERT_EQ(q_gui_listbox_get_count(app->gui, _ui_cull_widget(2)), 1);
    const std::string row = q_gui_listbox_get_item_text(app->gui, _ui_cull_widget(2), 0);
    EXPECT_EQ(row.rfind("Burst of 3, 02:30:00, sharpest burst-", 0), 0u) << row;
    EXPECT_NE(row.find("; soft: burst-3.jpg ("), std::string::npos) << row;
    EXPECT_EQ(row.find("sharpest burst-3.jpg"), std::string::npos) << row;
}
