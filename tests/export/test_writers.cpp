/* The row encoding and the JPEG and PNG writers: stored codes against the
 * transfer curves, files read back by djpeg, exiftool and Allegro's PNG
 * loader, chunk and marker bytes; and every writer's behaviour when the
 * disk fills up (the old file stays whole, no temporary file is left). */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <zlib.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "export_test_util.h"
#include "small_disk.h"
#include "pipe/pipe_tone.h"

namespace {

/* The rule itself, in float, for comparing the writers' fast path. */
int rule8(int space, float x)
{
    // Space 0 has its own encoder; the others share one that takes the space. Adding a half before
    // the cast rounds to the nearest code: 0.5 gives 127.5 + 0.5 = 128. There is no clamp here, so
    // the curve must return values within 0 to 1.
    float v = space == 0 ? pipe_output_srgb_encode(x) : st_colorspace_encode(space, x);
    return (int)(v * 255.0f + 0.5f);
}

/* The published sRGB curve in double precision. */
double srgb_double(double x)
{
    // Input outside 0 to 1 is clamped, as the writers do. Double precision keeps the reference's
    // own rounding far below one 16-bit code.
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
}

EXPORT_ENCODING encoding_of(int space)
{
    // The profile fields stay empty, so this serves the row functions but gives a file writer no
    // profile to embed.
    EXPORT_ENCODING e = {};
    e.space = space;
    st_colorspace_output_matrix(space, e.matrix);
    return e;
}

TEST(ExportRows, EightBitCodesFollowTheRuleExactly)
{
    /* dense values, the ends, and a step either side of every code's edge */
    std::vector<float> values;
    // Steps of 1/65536 from slightly below 0 to about 1.068, so both clamps are crossed.
    for (int i = -64; i <= 70000; i++) values.push_back((float)i / 65536.0f);
    // A fixed seed repeats the same values on each run. They crowd the dark end, where the curves
    // are steepest and one code spans the narrowest range of input.
    std::mt19937 gen(11);
    std::uniform_real_distribution<float> tiny(0.0f, 0.004f);
    for (int i = 0; i < 20000; i++) values.push_back(tiny(gen));
    for (int space = 0; space < 4; space++)
        for (int k = 1; k < 256; k++) {
            float lo = 0, hi = 1; /* the edge of code k by bisection on the rule */
            // The search keeps code k reached at hi and not at lo, which holds because the curves
            // only rise. Forty halvings narrow the gap to about 1e-12, so hi lands at or next to
            // the first float that gets code k.
            for (int it = 0; it < 40; it++) {
                float mid = (lo + hi) / 2;
                (rule8(space, mid) >= k ? hi : lo) = mid;
            }
            // One float below the edge, the edge and one above: a fast path that is off by the
            // smallest step shows up here.
            values.push_back(nextafterf(hi, 0));
            values.push_back(hi);
            values.push_back(nextafterf(hi, 2));
        }
    values.push_back(NAN);
    values.push_back(INFINITY);
    values.push_back(-INFINITY);
    PIPE_IMAGE img = {(uint32_t)values.size(), 1, nullptr, {1, 1, 1}};
    std::vector<float> rgb;
    // Each value fills all three channels of one pixel, making an image one row high and as wide
    // as the list.
    for (float v : values) rgb.insert(rgb.end(), {v, v, v});
    // The pointer is taken only after the vector is full, since growing it can move its storage.
    img.rgb = rgb.data();
    std::vector<unsigned char> out(values.size() * 3);
    for (int space = 0; space < 4; space++) {
        EXPORT_ENCODING e = {};
        e.space = space;
        for (int k = 0; k < 3; k++) e.matrix[k][k] = 1.0f; /* the curve alone */
        export_row_8(&img, &e, 0, out.data());
        int mismatches = 0;
        for (size_t i = 0; i < values.size(); i++) {
            float v = values[i];
            /* the rule multiplies by the matrix first: 1 inf + 0 inf is no number */
            int expect = rule8(space, space ? v * e.matrix[0][0] + v * e.matrix[0][1] + v * e.matrix[0][2] : v);
            // The channels are equal on input, so only the first is compared. The counter rises on
            // each difference but only the first four are printed, which keeps a broken curve from
            // flooding the output.
            if (out[3 * i] != expect && ++mismatches < 5)
                ADD_FAILURE() << "space " << space << " value " << v << " gave " << (int)out[3 * i]
                              << " instead of " << expect;
        }
        EXPECT_EQ(mismatches, 0) << "space " << space;
    }
}

TEST(ExportRows, AnchorsOfTheCurvesAndTheMatrix)
{
    // The expected codes can be worked by hand. In space 0, 0.0031308 x 12.92 = 0.04045, times 255
    // is 10.3, so 10. In space 3, 0.18 to the power 1/1.8 is about 0.386, times 255 is 98.
    const struct {
        int space;
        float r, g, b;
        int expect[3]; /* within 1 */
    } rows[] = {
        {0, 0.0031308f, 0.18f, 1.0f, {10, 118, 255}},
        {0, -0.5f, 7.0f, 0.5f, {0, 255, 188}},
        {1, 0.18f, 0.18f, 0.18f, {117, 117, 117}},
        {1, 0.0f, 1.0f, 0.0f, {144, 255, 60}},   /* sRGB green inside Adobe RGB */
        {3, 0.18f, 0.18f, 0.18f, {98, 98, 98}},  /* grey stays grey across the white change */
        {2, 1.0f, 0.0f, 0.0f, {234, 51, 35}},    /* sRGB red inside Display P3 */
    };
    for (const auto &r : rows) {
        float px[3] = {r.r, r.g, r.b};
        PIPE_IMAGE img = {1, 1, px, {1, 1, 1}};
        EXPORT_ENCODING e = encoding_of(r.space);
        unsigned char out[3];
        export_row_8(&img, &e, 0, out);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(out[k], r.expect[k], 1) << "space " << r.space << " channel " << k;
    }
    float px[3] = {0.18f, 0.5f, 0.9f};
    PIPE_IMAGE img = {1, 1, px, {1, 1, 1}};
    uint16_t out16[3];
    // A null encoding means plain sRGB, so the codes can be held against the double-precision
    // curve.
    export_row_16(&img, NULL, 0, out16);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(out16[k], srgb_double(px[k]) * 65535, 1.0) << k;
    // The 7s are markers: if the call wrote anything, the first of them would change.
    unsigned char out8[3] = {7, 7, 7};
    export_row_8(&img, NULL, 1, out8); /* a row past the image does nothing */
    EXPECT_EQ(out8[0], 7);
}

class ExportWriters : public ::testing::Test {
protected:
    // Allegro itself has to be up before its image addon, which supplies the PNG loader. The
    // settings are reset for each test, so a test can change them freely.
    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        dir = test_make_dir("writers");
        export_settings_defaults(&settings);
        image = ramp_image(40, 24);
        ASSERT_TRUE(image);
    }
    void TearDown() override { pipe_image_free(&image); }

    std::string dir;
    EXPORT_SETTINGS settings;
    PIPE_IMAGE *image = nullptr;
};

/* The P6 PPM that djpeg writes for a JPEG: width, height, pixels. */
struct PPM {
    // Zero sizes and empty pixels are what a failed djpeg run leaves, and the caller's size
    // assertions catch them.
    int width = 0, height = 0;
    std::string pixels;
};

PPM djpeg(const std::string &path)
{
    PPM p;
    TOOL_RUN r = run_tool({"djpeg", "-pnm", path});
    int maxval = 0, consumed = 0;
    // The %n is not counted in sscanf's result, hence 3. It records where the header's last number
    // ends.
    if (r.status != 0 || sscanf(r.out.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &maxval, &consumed) != 3)
        return p;
    // Exactly one whitespace byte separates the header from the pixels. For a 40 x 24 image the
    // header text takes 12 bytes, so the pixels begin at 13; skipping more could eat pixel bytes
    // that look like blanks.
    p.pixels = r.out.substr((size_t)consumed + 1);
    return p;
}

TEST_F(ExportWriters, JpegDecodesBackToTheEncodedRows)
{
    settings.quality = 100;
    // Full chroma resolution, so that colour subsampling adds no error to the comparison.
    settings.jpeg_chroma = 2;
    std::string path = dir + "/ramp.jpg";
    ASSERT_EQ(write_jpeg(image, path.c_str(), &settings, NULL, NULL), 0);
    PPM p = djpeg(path);
    ASSERT_EQ(p.width, 40);
    ASSERT_EQ(p.height, 24);
    ASSERT_EQ(p.pixels.size(), 40u * 24 * 3);
    std::vector<unsigned char> row(40 * 3);
    int worst = 0;
    for (uint32_t y = 0; y < 24; y++) {
        export_row_8(image, NULL, y, row.data());
        for (int i = 0; i < 40 * 3; i++)
            worst = std::max(worst, abs((int)(unsigned char)p.pixels[y * 120 + i] - row[i]));
    }
    EXPECT_LE(worst, 3); /* quality 100, 4:4:4: the colour conversion's rounding */
}

TEST_F(ExportWriters, JpegQualityIsClampedAndSamplingAndCodingFollowTheSettings)
{
    // Each call rewrites the same file and returns its bytes, so whole files can be compared. The
    // settings it changes stay changed for the next call, which sets all three again.
    auto write = [&](int quality, uint32_t chroma, uint32_t coding) {
        settings.quality = quality, settings.jpeg_chroma = chroma, settings.jpeg_coding = coding;
        std::string path = dir + "/q.jpg";
        EXPECT_EQ(write_jpeg(image, path.c_str(), &settings, NULL, NULL), 0);
        return test_read_file(path);
    };
    // Out-of-range qualities must give the same bytes as the nearest allowed one. The third check
    // shows that the two ends really differ, without which the first two would prove little.
    EXPECT_EQ(write(0, 0, 0), write(1, 0, 0));
    EXPECT_EQ(write(250, 0, 0), write(100, 0, 0));
    EXPECT_NE(write(1, 0, 0), write(100, 0, 0));
    /* quality 100: every quantisation step is 1 */
    for (const auto &s : jpeg_segments(write(250, 0, 0))) {
        if (s.marker != 0xDB) continue;
        // Byte 0 is the head of the first table. Each table takes 65 bytes, one head and 64 steps,
        // so in a segment with several tables the next heads lie at 65, 130 and so on.
        for (size_t i = 1; i < s.data.size(); i++) {
            if (i % 65 == 0) continue; /* a table's precision and number */
            ASSERT_EQ((unsigned char)s.data[i], 1) << i;
        }
    }

    // The sampling byte holds the horizontal factor in its high half and the vertical in its low
    // half: 0x22 halves chroma both ways, 0x21 only across, 0x11 not at all. An unknown chroma
    // setting such as 7 falls back to 0x22. Only coding 2 is progressive, marked by 0xC2.
    const struct {
        uint32_t chroma, coding;
        int sof, sampling;
    } rows[] = {{0, 0, 0xC0, 0x22}, {1, 0, 0xC0, 0x21}, {2, 0, 0xC0, 0x11},
                {7, 1, 0xC0, 0x22}, {0, 2, 0xC2, 0x22}, {2, 2, 0xC2, 0x11}};
    for (const auto &r : rows) {
        // Starting at -1 makes a file without a frame header fail both checks.
        int sof = -1, sampling = -1;
        for (const auto &s : jpeg_segments(write(90, r.chroma, r.coding)))
            if (s.marker == 0xC0 || s.marker == 0xC2) {
                sof = s.marker;
                // Before it come the precision (1 byte), height and width (2 each), the component
                // count and the first component's id, which puts the factors at index 7.
                sampling = (unsigned char)s.data[7]; /* the first component's factors */
            }
        EXPECT_EQ(sof, r.sof) << r.chroma << "/" << r.coding;
        EXPECT_EQ(sampling, r.sampling) << r.chroma << "/" << r.coding;
    }
    // Coding 1 keeps the baseline marker, so its effect can only be seen in the size: Huffman
    // tables fitted to the image make the same picture smaller.
    std::string baseline = write(90, 0, 0), optimised = write(90, 0, 1);
    EXPECT_LT(optimised.size(), baseline.size());
}

TEST_F(ExportWriters, JpegProfileOnlyOutsideSrgb)
{
    std::string srgb = dir + "/srgb.jpg", adobe = dir + "/adobe.jpg";
    ASSERT_EQ(write_allegro(image, srgb.c_str(), &settings, NULL), 0);
    settings.gamut = 1;
    ASSERT_EQ(write_allegro(image, adobe.c_str(), &settings, NULL), 0);

    // 0xE2 is the APP2 marker that carries ICC profiles; the sRGB file must have none.
    for (const auto &s : jpeg_segments(test_read_file(srgb))) EXPECT_NE(s.marker, 0xE2);
    cJSON *j = exiftool_json(srgb);
    ASSERT_TRUE(j);
    EXPECT_TRUE(json_keys(j, "ICC").empty());
    cJSON_Delete(j);

    std::vector<std::string> chunks;
    for (const auto &s : jpeg_segments(test_read_file(adobe)))
        if (s.marker == 0xE2) chunks.push_back(s.data);
    ASSERT_EQ(chunks.size(), 1u);
    // The profile's signature with its zero byte is 12 long, followed by the chunk's number and
    // the number of chunks, both 1 here. The explicit length keeps the embedded zero.
    EXPECT_EQ(chunks[0].substr(0, 14), std::string("ICC_PROFILE\0\x01\x01", 14));
    j = exiftool_json(adobe);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "ICC-header:ColorSpaceData"), "RGB ");
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "Adobe RGB (1998)");
    cJSON_Delete(j);
}

/* PNG chunks in order: type and data. */
std::vector<std::pair<std::string, std::string>> png_chunks(const std::string &file)
{
    std::vector<std::pair<std::string, std::string>> out;
    // The first 8 bytes are the PNG signature. Every chunk then adds 12 bytes to its data: length,
    // type and checksum, 4 each.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        // The length is big-endian. The casts to unsigned char stop bytes of 0x80 and above from
        // being sign-extended into the higher bits.
        uint32_t length = (uint32_t)(unsigned char)file[at] << 24 | (uint32_t)(unsigned char)file[at + 1] << 16 |
                          (uint32_t)(unsigned char)file[at + 2] << 8 | (uint32_t)(unsigned char)file[at + 3];
        // A chunk cut short by the end of the file ends the walk, so only whole chunks are
        // returned. Checksums are not checked here.
        if (at + 12 + length > file.size()) break;
        out.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
        at += 12 + length;
    }
    return out;
}

std::string png_idat(const std::string &file)
{
    // The compressed rows may be split over several IDAT chunks; only joined in order do they form
    // one zlib stream.
    std::string all;
    for (const auto &c : png_chunks(file))
        if (c.first == "IDAT") all += c.second;
    return all;
}

TEST_F(ExportWriters, PngEightBitsDecodeExactlyThroughAllegro)
{
    std::string path = dir + "/ramp.png";
    ASSERT_EQ(write_png(image, path.c_str(), 8, 6, NULL, NULL), 0);
    int flags = al_get_new_bitmap_flags();
    // A memory bitmap needs no display and its pixels can be read directly. The earlier flags are
    // put back right after loading, as they are shared state beyond this test.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bmp = al_load_bitmap(path.c_str());
    al_set_new_bitmap_flags(flags);
    ASSERT_TRUE(bmp);
    ASSERT_EQ(al_get_bitmap_width(bmp), 40);
    std::vector<unsigned char> row(40 * 3);
    int differ = 0;
    for (int y = 0; y < 24; y++) {
        export_row_8(image, NULL, (uint32_t)y, row.data());
        for (int x = 0; x < 40; x++) {
            unsigned char r, g, b;
            al_unmap_rgb(al_get_pixel(bmp, x, y), &r, &g, &b);
            // The comparisons bind before the addition, so a pixel counts once however many of its
            // channels differ. PNG is lossless, so the count must be 0.
            differ += r != row[3 * x] || g != row[3 * x + 1] || b != row[3 * x + 2];
        }
    }
    al_destroy_bitmap(bmp);
    EXPECT_EQ(differ, 0);
}

TEST_F(ExportWriters, PngSixteenBitsAreBigEndianAndClamped)
{
    float px[3] = {1.0f, -0.25f, 0.5f};
    PIPE_IMAGE one = {1, 1, px, {1, 1, 1}};
    std::string path = dir + "/one16.png";
    ASSERT_EQ(write_png(&one, path.c_str(), 16, 6, NULL, NULL), 0);
    std::string file = test_read_file(path);
    auto chunks = png_chunks(file);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].first, "IHDR");
    // Width and height take the first 8 bytes of IHDR, so depth is at 8 and colour type at 9.
    EXPECT_EQ((int)(unsigned char)chunks[0].second[8], 16);  /* bit depth */
    EXPECT_EQ((int)(unsigned char)chunks[0].second[9], 2);   /* RGB */
    std::string z = png_idat(file);
    unsigned char raw[16];
    // On entry this is the room in the buffer, on return the bytes produced. The buffer is larger
    // than the 7 expected bytes, so an oversized row shows as a wrong size.
    uLongf size = sizeof raw;
    ASSERT_EQ(uncompress(raw, &size, (const Bytef *)z.data(), (uLong)z.size()), Z_OK);
    ASSERT_EQ(size, 7u); /* the filter byte and one pixel; every filter leaves a lone pixel as it is */
    const unsigned char expect[6] = {0xFF, 0xFF, 0x00, 0x00, 0xBC, 0x40}; /* 65535, 0, 48192 */
    EXPECT_EQ(memcmp(raw + 1, expect, 6), 0);
}

TEST_F(ExportWriters, PngTextChunksProfileAndLevel)
{
    EXPORT_META meta;
    export_meta_init(&meta);
    snprintf(meta.meta.copyright, sizeof meta.meta.copyright, "(c) Ana");
    std::string path = dir + "/copy.png";
    ASSERT_EQ(write_png(image, path.c_str(), 8, 6, &meta, NULL), 0);
    std::vector<std::string> texts;
    for (const auto &c : png_chunks(test_read_file(path))) {
        EXPECT_NE(c.first, "iCCP");
        if (c.first == "tEXt" || c.first == "zTXt" || c.first == "iTXt") texts.push_back(c.first + ":" + c.second);
    }
    // The chunk holds keyword, zero byte and text. With the type and colon put in front that is 5
    // + 9 + 1 + 7 = 22 bytes, given explicitly because of the zero.
    EXPECT_EQ(texts, (std::vector<std::string>{std::string("tEXt:Copyright\0(c) Ana", 22)}));

    snprintf(meta.meta.title, sizeof meta.meta.title, "Quai");
    snprintf(meta.meta.caption, sizeof meta.meta.caption, "Long caption");
    snprintf(meta.meta.artist, sizeof meta.meta.artist, "Ana Lima");
    meta_keyword_add(&meta.meta, "sea");
    // The bar in a keyword is kept as it is, and keywords are joined by a comma and a space, as
    // the check below expects.
    meta_keyword_add(&meta.meta, "Places|Lisbon");
    settings.format = EXPORT_FORMAT_PNG;
    // The profile comes from the gamut setting: write_allegro is given no encoding, unlike the
    // direct call to write_png above.
    settings.gamut = 3;
    ASSERT_EQ(write_allegro(image, path.c_str(), &settings, &meta), 0);
    cJSON *j = exiftool_json(path);
    ASSERT_TRUE(j);
    EXPECT_EQ(json_text(j, "PNG:Title"), "Quai");
    EXPECT_EQ(json_text(j, "PNG:Description"), "Long caption");
    EXPECT_EQ(json_text(j, "PNG:Author"), "Ana Lima");
    EXPECT_EQ(json_text(j, "PNG:Copyright"), "(c) Ana");
    EXPECT_EQ(json_text(j, "PNG:Keywords"), "sea, Places|Lisbon");
    EXPECT_EQ(json_text(j, "PNG:ProfileName"), "ProPhoto RGB");
    EXPECT_EQ(json_text(j, "ICC_Profile:ProfileDescription"), "ProPhoto RGB");
    cJSON_Delete(j);

    /* level 0 stores the rows as they are; 9 packs them */
    PIPE_IMAGE *big = ramp_image(200, 100);
    ASSERT_TRUE(big);
    std::string stored = dir + "/l0.png", packed = dir + "/l9.png";
    ASSERT_EQ(write_png(big, stored.c_str(), 8, 0, NULL, NULL), 0);
    ASSERT_EQ(write_png(big, packed.c_str(), 8, 9, NULL, NULL), 0);
    pipe_image_free(&big);
    // Every row has a filter byte before its 600 bytes, so 100 rows are 60100 bytes. Stored data
    // cannot be smaller than that, while the packed ramp must stay below a quarter, 15025.
    EXPECT_GE(png_idat(test_read_file(stored)).size(), 100u * (1 + 200 * 3));
    EXPECT_LT(png_idat(test_read_file(packed)).size(), 100u * (1 + 200 * 3) / 4);
}

TEST_F(ExportWriters, ArgumentsAndUnwritableFolders)
{
    // Bad arguments give 1, which is distinct from the 4 of a failed write. An image without width
    // counts as one too.
    EXPECT_EQ(write_jpeg(NULL, "x.jpg", &settings, NULL, NULL), 1);
    EXPECT_EQ(write_png(image, NULL, 8, 6, NULL, NULL), 1);
    EXPECT_EQ(write_tiff(image, NULL, 8, 1, 1, NULL, NULL), 1);
    EXPECT_EQ(write_allegro(image, "x.jpg", NULL, NULL), 1);
    PIPE_IMAGE empty = {0, 5, image->rgb, {1, 1, 1}};
    EXPECT_EQ(write_allegro(&empty, "x.jpg", &settings, NULL), 1);
    std::string path = dir + "/missing/folder/x.jpg";
    const uint32_t formats[] = {EXPORT_FORMAT_JPEG, EXPORT_FORMAT_PNG, EXPORT_FORMAT_TIFF, EXPORT_FORMAT_BMP};
    for (uint32_t f : formats) {
        settings.format = f;
        // A new capture per format, so a message from the previous one cannot satisfy the check.
        LogCapture log;
        EXPECT_EQ(write_allegro(image, path.c_str(), &settings, NULL), 4) << f;
        EXPECT_TRUE(log.has_message("cannot open " + path + " for writing: the folder or file is not there"))
            << f << log.text();
        // The cause belongs to the latest failed write, so it is read straight after the call.
        EXPECT_STREQ(export_cause(4), "the folder or file is not there");
    }
}

TEST_F(ExportWriters, AFullDiskGivesFourAndKeepsTheOldFile)
{
    // Random pixels hardly compress, so every format needs far more than the 1024 bytes allowed
    // below. The ramp might be packed under the limit and not fail at all.
    PIPE_IMAGE *noise = pipe_image_new(256, 256);
    ASSERT_TRUE(noise);
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (size_t i = 0; i < 256u * 256 * 3; i++) noise->rgb[i] = dist(gen);
    const std::string old_bytes(20000, 'o');
    const struct {
        uint32_t format;
        int deflate;
        const char *name;
        const char *log_prefix; /* a message that shows which path failed, or "" */
    } rows[] = {
        {EXPORT_FORMAT_JPEG, 0, "full.jpg", "libjpeg failed writing "},
        {EXPORT_FORMAT_PNG, 0, "full.png", "libpng failed writing "},
        {EXPORT_FORMAT_TIFF, 0, "full.tif", ""},
        {EXPORT_FORMAT_TIFF, 1, "full-z.tif", ""},
        {EXPORT_FORMAT_BMP, 0, "full.bmp", ""},
        {EXPORT_FORMAT_WEBP, 0, "full.webp", ""},
    };
    for (const auto &r : rows) {
        std::string path = dir + "/" + r.name;
        // The old file is written before the limit applies, since its 20000 bytes would exceed it
        // too.
        ASSERT_TRUE(test_write_file(path, old_bytes));
        settings.format = r.format;
        settings.tiff_deflate = r.deflate;
        settings.overwrite = 1;
        settings.png_level = 0;
        int rc;
        LogCapture log;
        {
            // The limit holds only inside this block. It must be gone before the second write,
            // which has to succeed.
            FileSizeLimit limit(1024);
            ASSERT_TRUE(limit.ok());
            rc = write_allegro(noise, path.c_str(), &settings, NULL);
        }
        EXPECT_EQ(rc, 4) << r.name;
        EXPECT_EQ(test_read_file(path), old_bytes) << r.name;
        // The dot keeps the finished file itself out of the list, leaving only names that add
        // something to it, such as temporary files.
        EXPECT_EQ(files_starting(dir, std::string(r.name) + "."), std::vector<std::string>{}) << r.name;
        if (r.log_prefix[0]) {
            EXPECT_NE(log.text().find(std::string(r.log_prefix) + path), std::string::npos) << log.text();
        }
        /* the same write without the limit replaces the file */
        EXPECT_EQ(write_allegro(noise, path.c_str(), &settings, NULL), 0) << r.name;
        EXPECT_NE(test_read_file(path), old_bytes) << r.name;
    }
    pipe_image_free(&noise);
}

TEST_F(ExportWriters, AWriteTheDiskRefusesIsToldWithItsCauseInEveryFormat)
{
    SmallDisk disk("export-disk", 512);
    // Where such a disk cannot be set up the test is skipped with the reason, not failed.
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    PIPE_IMAGE *noise = pipe_image_new(256, 256);
    ASSERT_TRUE(noise);
    std::mt19937 gen(9);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    for (size_t i = 0; i < 256u * 256 * 3; i++) noise->rgb[i] = dist(gen);
    const struct {
        uint32_t format;
        int deflate;
        const char *name;
    } rows[] = {
        {EXPORT_FORMAT_JPEG, 0, "full.jpg"}, {EXPORT_FORMAT_PNG, 0, "full.png"}, {EXPORT_FORMAT_TIFF, 0, "full.tif"},
        {EXPORT_FORMAT_TIFF, 1, "full-z.tif"}, {EXPORT_FORMAT_BMP, 0, "full.bmp"}, {EXPORT_FORMAT_WEBP, 0, "full.webp"},
    };
    const std::string old_bytes(2000, 'o');
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = disk.path() + "/" + r.name;
        // The old file must exist before the disk is filled, as there would be no room for it
        // afterwards.
        ASSERT_TRUE(test_write_file(path, old_bytes));
        settings.format = r.format;
        settings.tiff_deflate = r.deflate;
        settings.overwrite = 1;
        settings.png_level = 0;
        // Highest quality and no PNG packing keep the output large, so that it cannot squeeze into
        // whatever little space is left.
        settings.quality = 100;
        ASSERT_TRUE(disk.fill());
        EXPECT_EQ(write_allegro(noise, path.c_str(), &settings, NULL), 4);
        // The code 4 is the same for each failed write; only the cause tells a full disk from a
        // read-only one.
        EXPECT_STREQ(export_cause(4), "the disk is full");
        EXPECT_EQ(test_read_file(path), old_bytes);
        // Room is made while the disk can still be changed. It also leaves being read-only as the
        // single reason for the next failure.
        ASSERT_TRUE(disk.make_room());

        ASSERT_TRUE(disk.set_read_only(true));
        EXPECT_EQ(write_allegro(noise, path.c_str(), &settings, NULL), 4);
        EXPECT_STREQ(export_cause(4), "read-only file system");
        ASSERT_TRUE(disk.set_read_only(false));

        /* a good write forgets the cause; other codes keep their own text */
        EXPECT_EQ(write_allegro(noise, path.c_str(), &settings, NULL), 0);
        // Once a write has succeeded, code 4 falls back to its general text, so an old cause
        // cannot be shown for a later failure.
        EXPECT_STREQ(export_cause(4), "the file could not be written");
        EXPECT_STREQ(export_cause(2), "the photograph could not be read");
        // Removing the file gives its space back, so each format starts from the same disk.
        unlink(path.c_str());
    }
    pipe_image_free(&noise);
}

} // namespace
