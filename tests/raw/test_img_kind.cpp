/*
 * Checks how a path is turned into a picture kind, the open dialog's filter text made from the
 * same extension table, and the table-based sRGB decode. The kind tests walk the table by index
 * and feed each extension back through the path lookup, so the two must agree. Both the filter
 * text and the decode table are built on first use, so each also has a test in which several
 * threads make their first call together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "raw/img_kind.h"

TEST(ImgKind, NamesTable)
{
    // Only the text after the last dot of the final path component counts, in either letter case;
    // a folder's dot must not supply an extension.
    struct Case {
        const char *path;
        IMG_KIND kind;
    } cases[] = {
        {"IMG_0001.CR2", IMG_KIND_RAW},
        {"img_0001.cr2", IMG_KIND_RAW},
        {"a.Cr2", IMG_KIND_RAW},
        {"/photos/x.DNG", IMG_KIND_RAW},
        {"clip.cine", IMG_KIND_RAW},
        {"shot.JPEG", IMG_KIND_JPEG},
        {"shot.jpg", IMG_KIND_JPEG},
        {"p.png", IMG_KIND_PNG},
        {"scan.Tif", IMG_KIND_TIFF},
        {"scan.tiff", IMG_KIND_TIFF},
        {"w.webp", IMG_KIND_WEBP},
        {"b.BMP", IMG_KIND_BMP},
        {"t.tga", IMG_KIND_TGA},
        {"x.pcx", IMG_KIND_PCX},
        {"m31.FTS", IMG_KIND_FITS},
        {"m31.fit", IMG_KIND_FITS},
        {".fits", IMG_KIND_FITS},            /* only an extension */
        {"README", IMG_KIND_UNKNOWN},        /* no dot */
        {"name.", IMG_KIND_UNKNOWN},         /* empty extension */
        {"IMG_0001.cr2.bak", IMG_KIND_UNKNOWN},
        {"shots.2024/IMG_0001", IMG_KIND_UNKNOWN}, /* the last dot is in a folder */
        {"shots.cr2/IMG_0001", IMG_KIND_UNKNOWN},  /* text after the dot is "cr2/IMG_0001" */
        {"a.jpgx", IMG_KIND_UNKNOWN},
        {"a.gif", IMG_KIND_UNKNOWN},
    };
    for (const Case &c : cases) EXPECT_EQ(img_kind_of_path(c.path), c.kind) << c.path;
    EXPECT_EQ(img_kind_of_path(nullptr), IMG_KIND_UNKNOWN);
}

TEST(ImgKind, EveryRowOfTheTable)
{
    // Fatal on purpose: the loop below indexes 58 rows and builds strings from them, which a null
    // extension would break.
    ASSERT_EQ(img_kind_count(), 58);
    EXPECT_STREQ(img_kind_extension(0), "cr2");
    EXPECT_STREQ(img_kind_extension(9), "dng");
    EXPECT_STREQ(img_kind_extension(45), "cine");
    EXPECT_STREQ(img_kind_extension(46), "jpg");
    EXPECT_STREQ(img_kind_extension(57), "fts");
    EXPECT_EQ(img_kind_extension(58), nullptr);
    // The cast wraps to the largest size_t, so the bound has to hold for huge indexes as well as
    // for the one just past the end.
    EXPECT_EQ(img_kind_extension((size_t)-1), nullptr);
    int raw = 0;
    for (int i = 0; i < 58; i++) {
        const char *ext = img_kind_extension((size_t)i);
        // Rows 0 to 45 are the RAW extensions; rows 46 to 57 are other kinds, whose expected value
        // comes from the table itself.
        IMG_KIND want = i < 46 ? IMG_KIND_RAW : img_extensions[i].kind;
        EXPECT_EQ(img_kind_of_path((std::string("f.") + ext).c_str()), want) << ext;
        std::string upper = ext;
        // toupper is undefined for negative values, hence the cast through unsigned char.
        for (char &ch : upper) ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(img_kind_of_path(("/a/B." + upper).c_str()), want) << upper;
        raw += img_kind_is_raw(img_kind_of_path((std::string("f.") + ext).c_str()));
    }
    EXPECT_EQ(raw, 46);
    EXPECT_EQ(img_kind_is_raw(IMG_KIND_RAW), 1);
    EXPECT_EQ(img_kind_is_raw(IMG_KIND_TIFF), 0);
    EXPECT_EQ(img_kind_is_raw(IMG_KIND_UNKNOWN), 0);
}

TEST(ImgKind, DialogPattern)
{
    const char *p = img_open_dialog_patterns();
    std::string s = p;
    EXPECT_EQ(s.size(), 707u);
    EXPECT_EQ(s.rfind("*.cr2;*.CR2;*.cr3;*.CR3;", 0), 0u);
    // Four patterns of 6 characters and a lone "*", which matches any file, make the 25.
    EXPECT_EQ(s.substr(s.size() - 25), "*.fit;*.FIT;*.fts;*.FTS;*");
    EXPECT_NE(s.find("*.jpeg;*.JPEG;*.png;*.PNG;*.tif;*.TIF;"), std::string::npos);
    /* Every pair appears, in table order. */
    size_t at = 0;
    for (int i = 0; i < 58; i++) {
        std::string ext = img_kind_extension((size_t)i), up = ext;
        for (char &ch : up) ch = (char)toupper((unsigned char)ch);
        // A pair takes 6 + 2 x length characters: "cr2" fills 0 to 11, so "cr3" must start at 12.
        // Requiring found to equal at rules out gaps and extra entries.
        size_t found = s.find("*." + ext + ";*." + up + ";", at);
        ASSERT_EQ(found, at) << ext;
        at = found + 6 + 2 * ext.size();
    }
    EXPECT_EQ(img_open_dialog_patterns(), p); /* built once, the same text */
}

TEST(ImgKind, DialogPatternFirstAskedByManyThreadsAtOnce)
{
    /* each test runs in a process of its own: here the text is not built
     * yet, and eight threads ask for it together */
    std::atomic<int> waiting{8};
    std::vector<const char *> got(8, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&, i] {
            // Each thread counts itself in and spins until the count is 0, so the count must equal
            // the number of threads or they would wait forever.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            got[i] = img_open_dialog_patterns();
        });
    for (std::thread &t : threads) t.join();
    for (const char *p : got) {
        // This compares addresses, not text: all the threads must be given the same buffer.
        ASSERT_EQ(p, got[0]);
        EXPECT_EQ(std::string(p).size(), 707u);
    }
}

TEST(ImgKind, SrgbDecodeTable)
{
    EXPECT_NEAR(img_srgb_to_linear(0.5f), 0.214, 5e-4);
    EXPECT_EQ(img_srgb_to_linear(0.0f), 0.0f);
    EXPECT_EQ(img_srgb_to_linear(-0.2f), 0.0f);
    EXPECT_EQ(img_srgb_to_linear(1.0f), 1.0f);
    EXPECT_EQ(img_srgb_to_linear(7.0f), 1.0f);
    // NaN fails every ordered comparison, so it needs its own check beside the clamping at both
    // ends.
    EXPECT_EQ(img_srgb_to_linear(NAN), 0.0f);
    /* Every 8-bit and every 16th 16-bit sample within interpolation error
     * of the exact decode. */
    auto exact = [](double s) { return s <= 0.04045 ? s / 12.92 : pow((s + 0.055) / 1.055, 2.4); };
    double worst = 0;
    for (int i = 0; i <= 255; i++) worst = std::max(worst, fabs(img_srgb_to_linear(i / 255.0f) - exact(i / 255.0)));
    // Steps of 16 end at 65520; full scale is covered by the 8-bit loop.
    for (int i = 0; i <= 65535; i += 16)
        worst = std::max(worst, fabs(img_srgb_to_linear(i / 65535.0f) - exact(i / 65535.0)));
    EXPECT_LT(worst, 2e-6);
    /* Increasing, as a decode must be. */
    float last = -1;
    // Equal neighbours pass, and last starts at -1 so that the first value, 0, does too.
    for (int i = 0; i <= 4096; i++) {
        float v = img_srgb_to_linear(i / 4096.0f);
        ASSERT_GE(v, last) << i;
        last = v;
    }
}

TEST(ImgKind, SrgbDecodeTableBuiltOnceUnderARace)
{
    /* The table is built on first use: every racing thread must see a
     * complete table. */
    std::atomic<int> go{0};
    std::vector<float> got(16);
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++)
        threads.emplace_back([&, t] {
            // Threads spin here until all 16 have been started; each writes its own slot, read
            // only after the joins.
            while (!go.load()) {
            }
            got[t] = img_srgb_to_linear(0.999f);
        });
    go.store(1);
    for (auto &th : threads) th.join();
    for (int t = 0; t < 16; t++) EXPECT_NEAR(got[t], 0.99771, 1e-4) << t;
}
