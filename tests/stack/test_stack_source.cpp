/* Frame sources: the file list (TIFF, JPEG, DNG, Bayer and plain FITS),
 * memory frames, sources of other kinds through stack_source_new, the size
 * check, sensor data, planes and luma, frame descriptions and
 * devignetting. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "dng_writer.h"
#include "lens/lens.h"
#include "raw/raw_image.h"
#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

std::string dir()
{
    // Made at the first call and then shared by the tests here, which therefore use different file
    // names.
    static std::string d = test_make_dir("sources");
    return d;
}

bool allegro()
{
    // The name goes in before the folders are asked for, because Allegro builds its standard paths
    // from it. The lens profiles are looked up in such a folder.
    al_set_app_name(VELT_APP_NAME);
    return al_init();
}

/* A CFA DNG whose pattern is rewritten as a 6 x 6 X-Trans tile: a RAW the
 * decoder opens but whose sensor is not a 2 x 2 colour filter array. */
std::string xtrans_dng(const TEST_DNG &desc)
{
    std::string file = test_dng_build(desc);
    // Reads little-endian values. Going through uint8_t matters where char is signed: a byte of FF
    // would otherwise spread its sign over the upper bits.
    auto u16 = [&](size_t at) { return (uint32_t)(uint8_t)file[at] | (uint32_t)(uint8_t)file[at + 1] << 8; };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = (char)(v & 0xFF);
        file[at + 1] = (char)(v >> 8);
    };
    // Splits the value because put16 takes no more than 16 bits.
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    while (file.size() % 4) file.push_back('\0');
    // The new tile goes at the end, after padding to a multiple of four, so that nothing already
    // in the file moves and the offsets stored in it stay valid.
    uint32_t pattern_at = (uint32_t)file.size();
    // 0 is red, 1 green and 2 blue, row by row: 8 red, 20 green and 8 blue sites in the tile.
    static const uint8_t xtrans[36] = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                       1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    file.append((const char *)xtrans, 36);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. Only that one is
    // searched, so the CFA tags have to be in it.
    size_t ifd = u32(4);
    uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; i++) {
        // A directory is a two-byte count followed by entries of 12 bytes: tag at 0, type at 2,
        // number of values at 4, and the value or its offset at 8.
        size_t e = ifd + 2 + 12 * i;
        if (u16(e) == 33421) { /* CFARepeatPatternDim */
            // Two 16-bit numbers fit into the four bytes of the value field and are stored in the
            // entry itself.
            put16(e + 8, 6);
            put16(e + 10, 6);
        } else if (u16(e) == 33422) { /* CFAPattern */
            // 36 bytes do not fit in the entry, so it gets the new number of values and the offset
            // of the appended tile.
            put32(e + 4, 36);
            put32(e + 8, pattern_at);
        }
    }
    return file;
}

/* A source of n frames of w x h whose read counts its calls and may set a
 * stop word; read_raw answers with a description. */
struct CountingData {
    // Belongs to the test, not to the source, which holds only a pointer to it. It must outlive
    // the source, and its counters can still be read after the source is gone.
    uint32_t w, h;
    int reads = 0, released = 0;
};

// Cannot fail by design, so the error pointer has no name and is left alone.
PIPE_IMAGE *counting_read(STACK_SOURCE *src, size_t index, int *, RAW_IMAGE **raw_out)
{
    CountingData *d = (CountingData *)src->data;
    d->reads++;
    // The pointer is null when the caller wants only the image, and no description may be made
    // then, as nobody would free it.
    if (raw_out) *raw_out = stack_describe_frame("/frames/video.mp4", d->w, d->h);
    // The first sample of a frame equals its index, which lets a test see which frame it was
    // given.
    return stk::image_of(d->w, d->h, [&](int x, int y, int c) { return (float)(index + x + y + c); });
}
RAW_IMAGE *counting_read_raw(STACK_SOURCE *, size_t, int *err)
{
    *err = 0; /* a failure without a code */
    return nullptr;
}
// Only counts. The data is a local variable of the test, so there is nothing to free.
void counting_release(STACK_SOURCE *src)
{
    ((CountingData *)src->data)->released++;
}
const STACK_SOURCE_OPS counting_ops = {counting_read, counting_read_raw, counting_release};

/* A camera held landscape for frame 0 and turned for frame 1. */
PIPE_IMAGE *camera_read(STACK_SOURCE *, size_t index, int *err, RAW_IMAGE **)
{
    // The index alone decides the shape. The pixels are not filled in, since only the sizes are
    // looked at.
    PIPE_IMAGE *img = index == 0 ? pipe_image_new(6000, 4000) : pipe_image_new(4000, 6000);
    if (!img) *err = 5;
    return img;
}
RAW_IMAGE *camera_read_raw(STACK_SOURCE *, size_t, int *err)
{
    *err = 4;
    return nullptr;
}
// The source is made with null data, so there is nothing to let go.
void camera_release(STACK_SOURCE *) {}
const STACK_SOURCE_OPS camera_ops = {camera_read, camera_read_raw, camera_release};

} // namespace

TEST(StackSource, TurnedFrameFailsTheSizeCheck)
{
    /* A list of two 8-bit grey TIFFs, one landscape and one turned. */
    std::vector<std::string> paths = {dir() + "/wide.tif", dir() + "/tall.tif"};
    // One buffer serves both files, since 600 * 400 and 400 * 600 are both 240000 samples. A check
    // of the pixel count alone would let the turned frame through.
    const std::string grey(600 * 400, (char)128);
    ASSERT_TRUE(test_write_file(paths[0], stk::tiff_of_samples(600, 400, 1, grey, 8, true)));
    ASSERT_TRUE(test_write_file(paths[1], stk::tiff_of_samples(400, 600, 1, grey, 8, true)));
    char *list[2] = {(char *)paths[0].c_str(), (char *)paths[1].c_str()};
    STACK_SOURCE *src = stack_source_files(list, 2, 0);
    ASSERT_NE(src, nullptr);
    unsigned w = 0, h = 0;
    // The size of the stack is that of frame 0, and later frames are measured against it.
    ASSERT_EQ(stack_source_size(src, &w, &h), 0);
    EXPECT_EQ(w, 600u);
    EXPECT_EQ(h, 400u);
    LogCapture log(7);
    // Outputs that start as null could not show that a failed read clears them, so they start as a
    // pointer that is never followed.
    PIPE_IMAGE *img = (PIPE_IMAGE *)1;
    RAW_IMAGE *raw = (RAW_IMAGE *)1;
    EXPECT_EQ(stack_source_read_with_raw(src, 1, &img, &raw), 3);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(raw, nullptr);
    EXPECT_TRUE(log.has_message("stack: frame 1 is 400x600, the stack is 600x400")) << log.text();
    STACK_PLANE *luma = (STACK_PLANE *)1;
    // Reading the luma goes through the same size check and clears its output in the same way.
    EXPECT_EQ(stack_source_read_luma(src, 1, &luma), 3);
    EXPECT_EQ(luma, nullptr);
    stack_source_free(&src);
    EXPECT_EQ(src, nullptr);

    /* Full-size camera frames from a source of another kind (as a video
     * decoder would hand them over): 6000 x 4000 and the same turned. */
    src = stack_source_new(&camera_ops, 2, nullptr);
    // The size was not asked for first this time. Reading frame 0 is enough for frame 1 to be
    // refused against it.
    ASSERT_EQ(stack_source_read(src, 0, &img), 0);
    pipe_image_free(&img);
    log.clear();
    EXPECT_EQ(stack_source_read(src, 1, &img), 3);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.has_message("stack: frame 1 is 4000x6000, the stack is 6000x4000")) << log.text();
    stack_source_free(&src);
}

TEST(StackSource, FileListReadsTiffAndKeepsItsPaths)
{
    std::vector<float> v(12 * 8 * 3);
    // 288 different values below 1, from 0 to 287 / 300, so samples in a wrong order cannot
    // compare equal.
    for (size_t i = 0; i < v.size(); i++) v[i] = (float)i / 300.0f;
    std::string tif = dir() + "/float.tif";
    ASSERT_TRUE(test_write_file(tif, stk::tiff_bytes(12, 8, 3, v, 32)));
    // The same path twice counts as two frames: the list does not merge duplicates.
    char *list[2] = {(char *)tif.c_str(), (char *)tif.c_str()};
    STACK_SOURCE *src = stack_source_files(list, 2, 9);
    ASSERT_NE(src, nullptr);
    // The index of 9 passed above is not kept as given but becomes 2.
    EXPECT_EQ(src->demosaic, 2u);
    EXPECT_EQ(stack_source_count(src), 2u);
    EXPECT_NE(src->paths[0], list[0]) << "paths are copied";
    EXPECT_EQ(std::string(stack_source_item(src, 1)), tif);
    // An index past the end, or no source at all, gives an empty string and not null, so the
    // result can go straight into a message.
    EXPECT_STREQ(stack_source_item(src, 2), "");
    EXPECT_STREQ(stack_source_item(nullptr, 0), "");

    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(stack_source_read_with_raw(src, 1, &img, &raw), 0);
    ASSERT_EQ(img->width, 12u);
    EXPECT_EQ(memcmp(img->rgb, v.data(), v.size() * sizeof(float)), 0) << "float samples as they are";
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->file_name, "float.tif");
    pipe_image_free(&img);
    raw_image_free(&raw);

    STACK_PLANE *luma = nullptr;
    ASSERT_EQ(stack_source_read_luma(src, 0, &luma), 0);
    // Green counts half, red and blue a quarter each. These weights are powers of two, so the
    // products are exact and the sum can be compared without a tolerance.
    for (size_t i = 0; i < 12 * 8; i++)
        ASSERT_EQ(luma->v[i], 0.25f * v[i * 3] + 0.5f * v[i * 3 + 1] + 0.25f * v[i * 3 + 2]) << i;
    stack_plane_free(&luma);

    /* Bad arguments give 1 and clear the outputs. */
    img = (PIPE_IMAGE *)1;
    EXPECT_EQ(stack_source_read(src, 2, &img), 1);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(stack_source_read(nullptr, 0, &img), 1);
    EXPECT_EQ(stack_source_read(src, 0, nullptr), 1);
    raw = (RAW_IMAGE *)1;
    // The image is required even when only the description is of interest. The other output is
    // cleared all the same.
    EXPECT_EQ(stack_source_read_with_raw(src, 0, nullptr, &raw), 1);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(stack_source_size(src, nullptr, nullptr), 1);
    stack_source_free(&src);
    // The first call sets the pointer to null, which makes the second one do nothing.
    stack_source_free(&src);
    stack_source_free(nullptr);

    char *holes[2] = {(char *)tif.c_str(), nullptr};
    // One null path refuses the whole list, and so does an empty or a missing list.
    EXPECT_EQ(stack_source_files(holes, 2, 0), nullptr);
    EXPECT_EQ(stack_source_files(list, 0, 0), nullptr);
    EXPECT_EQ(stack_source_files(nullptr, 1, 0), nullptr);
}

TEST(StackSource, UnreadableFramesFailWithTheirReason)
{
    std::string junk = dir() + "/junk.cr2", missing = dir() + "/missing.tif";
    ASSERT_TRUE(test_write_file(junk, std::string(4096, 'x')));
    char *list[2] = {(char *)junk.c_str(), (char *)missing.c_str()};
    // Building the list does not open the files. The missing one is noticed only when its frame is
    // read.
    STACK_SOURCE *src = stack_source_files(list, 2, 0);
    LogCapture log(7);
    PIPE_IMAGE *img = nullptr;
    EXPECT_EQ(stack_source_read(src, 0, &img), 2);
    EXPECT_EQ(stack_source_read(src, 1, &img), 2);
    EXPECT_EQ(img, nullptr);
    EXPECT_TRUE(log.has_message("stack: " + missing + ": the file could not be read")) << log.text();
    // Only the start of the message is compared, because the rest depends on what the decoder says
    // of the junk.
    EXPECT_NE(log.text().find("stack: " + junk + ": "), std::string::npos) << log.text();
    unsigned w, h;
    // The size comes from reading frame 0, so its failure is passed on as 2. The two variables are
    // not used afterwards and need no starting value.
    EXPECT_EQ(stack_source_size(src, &w, &h), 2);
    stack_source_free(&src);
}

TEST(StackSource, SensorDataOfEachKindOfFile)
{
    ASSERT_TRUE(allegro());
    const uint32_t W = 64, H = 48;
    /* A Bayer FITS of counts that tell every site apart, written by astropy. */
    std::vector<float> counts(W * H);
    // No two sites share a count: 7 * dx = 131 * dy would need columns 131 apart and the picture
    // is 64 wide. The highest, 26598, fits in 16 bits.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) counts[y * W + x] = (float)(20000 + 7 * x + 131 * y);
    std::string bayer = dir() + "/bayer.fits", plain = dir() + "/plain.fits";
    // The two FITS files hold the same counts. The BAYERPAT card alone makes the first one a
    // mosaic, and without it the second is refused below.
    ASSERT_TRUE(stk::fits_plane(bayer, W, H, counts, 16, {"BAYERPAT='RGGB'"})) << "astropy fixture";
    ASSERT_TRUE(stk::fits_plane(plain, W, H, counts, 16));
    std::string jpeg = dir() + "/photo.jpg";
    ASSERT_TRUE(test_write_file(jpeg, test_jpeg_blocks(W, H, std::vector<uint8_t>(W * H * 3, 128))));
    TEST_DNG desc;
    std::string dng = dir() + "/frame.dng", xtrans = dir() + "/xtrans.dng", missing = dir() + "/gone.nef";
    ASSERT_TRUE(test_dng_write(dng, desc));
    // A width of 72 is twelve whole tiles of the 6 x 6 pattern.
    desc.width = 72;
    ASSERT_TRUE(test_write_file(xtrans, xtrans_dng(desc)));

    // The order matters: the cases below name the files by their index here.
    char *list[6] = {(char *)bayer.c_str(), (char *)plain.c_str(), (char *)jpeg.c_str(),
                     (char *)dng.c_str(), (char *)xtrans.c_str(), (char *)missing.c_str()};
    STACK_SOURCE *src = stack_source_files(list, 6, 0);
    ASSERT_NE(src, nullptr);
    RAW_IMAGE *raw = nullptr;

    ASSERT_EQ(stack_source_read_raw(src, 0, &raw), 0);
    ASSERT_EQ(raw->width, W);
    ASSERT_EQ(raw->height, H);
    ASSERT_NE(raw->bayer, nullptr);
    /* FITS rows run bottom up: the array's first row is the picture's last. */
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++)
            ASSERT_EQ(raw->bayer[y * W + x], (uint16_t)counts[(H - 1 - y) * W + x]) << x << "," << y;
    raw_image_free(&raw);

    // 4 means that the file has no 2 x 2 mosaic to give, as for the plain FITS, the JPEG and the
    // X-Trans file. 2 means that it could not be read at all.
    struct Case {
        size_t index;
        int code;
    } refusals[] = {{1, 4}, {2, 4}, {4, 4}, {5, 2}};
    for (const Case &k : refusals) {
        raw = (RAW_IMAGE *)1;
        EXPECT_EQ(stack_source_read_raw(src, k.index, &raw), k.code) << list[k.index];
        EXPECT_EQ(raw, nullptr);
    }
    // Read after the refusals, which shows that a failed frame leaves the source usable.
    ASSERT_EQ(stack_source_read_raw(src, 3, &raw), 0);
    EXPECT_NE(raw->bayer, nullptr);
    EXPECT_STREQ(raw->model, "Test Body");
    raw_image_free(&raw);
    EXPECT_EQ(stack_source_read_raw(src, 6, &raw), 1);

    /* The Bayer FITS develops at full size: flat counts, flat picture. */
    std::string flat = dir() + "/flat.fits";
    // With the same count at each site the picture should be flat whichever colour a site has, at
    // 30000 / 65535, about 0.458. The four outer pixels are left out of the comparison.
    ASSERT_TRUE(stk::fits_plane(flat, W, H, std::vector<float>(W * H, 30000.0f), 16, {"BAYERPAT='GBRG'"}));
    char *one[1] = {(char *)flat.c_str()};
    STACK_SOURCE *fsrc = stack_source_files(one, 1, 1);
    PIPE_IMAGE *img = nullptr;
    ASSERT_EQ(stack_source_read_with_raw(fsrc, 0, &img, &raw), 0);
    ASSERT_EQ(img->width, W);
    ASSERT_EQ(img->height, H);
    EXPECT_NE(raw->bayer, nullptr) << "the mosaic's RAW_IMAGE is handed over";
    for (uint32_t y = 4; y < H - 4; y++)
        for (uint32_t x = 4; x < W - 4; x++)
            for (int c = 0; c < 3; c++) ASSERT_NEAR(img->rgb[(y * W + x) * 3 + c], 30000.0f / 65535.0f, 2e-3f);
    pipe_image_free(&img);
    raw_image_free(&raw);
    stack_source_free(&fsrc);
    stack_source_free(&src);
}

TEST(StackSource, MemoryFramesAreCopiedAndHaveNoSensorData)
{
    PIPE_IMAGE *a = stk::image_of(5, 4, [](int x, int y, int c) { return x * 0.1f + y + c * 0.01f; });
    PIPE_IMAGE *b = stk::image_of(5, 4, [](int x, int y, int c) { return -(x + y + c) * 1.0f; });
    // White balance values unlike each other, so that the memcmp below shows they travel with the
    // copied frame.
    a->wb[0] = 2.0f;
    a->wb[2] = 1.5f;
    PIPE_IMAGE *frames[2] = {a, b};
    STACK_SOURCE *src = stack_source_frames(frames, 2);
    ASSERT_NE(src, nullptr);
    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = (RAW_IMAGE *)1;
    ASSERT_EQ(stack_source_read_with_raw(src, 0, &img, &raw), 0);
    // The read succeeds and still sets the description to null: a frame from memory has no file to
    // describe.
    EXPECT_EQ(raw, nullptr);
    // A separate image, so the test frees it without touching its own frame.
    EXPECT_NE(img, a);
    EXPECT_TRUE(stk::same_pixels(img, a));
    EXPECT_EQ(memcmp(img->wb, a->wb, sizeof(a->wb)), 0);
    pipe_image_free(&img);
    for (size_t i = 0; i < 2; i++) {
        raw = (RAW_IMAGE *)1;
        EXPECT_EQ(stack_source_read_raw(src, i, &raw), 4);
        EXPECT_EQ(raw, nullptr);
    }
    stack_source_free(&src);
    /* The caller's frames outlive the source untouched. */
    EXPECT_EQ(a->rgb[3], 0.1f);
    PIPE_IMAGE *holes[2] = {a, nullptr};
    EXPECT_EQ(stack_source_frames(holes, 2), nullptr);
    EXPECT_EQ(stack_source_frames(frames, 0), nullptr);
    pipe_image_free(&a);
    pipe_image_free(&b);
}

TEST(StackSource, OtherKindsPlugInThroughTheirOwnOperations)
{
    CountingData data{9, 7};
    // Refused calls must not release the data, which stays with the caller. The count of 1 at the
    // end of the test covers these two as well.
    EXPECT_EQ(stack_source_new(nullptr, 3, &data), nullptr);
    EXPECT_EQ(stack_source_new(&counting_ops, 0, &data), nullptr);
    STACK_SOURCE *src = stack_source_new(&counting_ops, 3, &data);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->paths, nullptr);
    EXPECT_STREQ(stack_source_item(src, 0), "");

    unsigned w = 0, h = 0;
    ASSERT_EQ(stack_source_size(src, &w, &h), 0);
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 7u);
    // The second call answers from the size already found, so the reads stay at one. For a video
    // the difference is a whole frame decoded again.
    ASSERT_EQ(stack_source_size(src, &w, &h), 0);
    EXPECT_EQ(data.reads, 1) << "the size is read once";

    PIPE_IMAGE *img = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(stack_source_read_with_raw(src, 2, &img, &raw), 0);
    EXPECT_EQ(img->rgb[0], 2.0f);
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->file_name, "video.mp4");
    pipe_image_free(&img);
    raw_image_free(&raw);
    /* A failed read_raw that leaves no code is reported as undecodable. */
    EXPECT_EQ(stack_source_read_raw(src, 0, &raw), 2);
    stack_source_set_devignette(src, 5);
    // The setting is kept as a plain yes or no, so 5 is stored as 1.
    EXPECT_EQ(src->devignette, 1u);
    stack_source_set_devignette(nullptr, 1);
    stack_source_free(&src);
    EXPECT_EQ(data.released, 1);
}

TEST(StackPlane, RefusesEmptySidesAndStartsAtZero)
{
    LogCapture log(7);
    EXPECT_EQ(stack_plane_new(0, 10), nullptr);
    EXPECT_TRUE(log.has_message("stack: refusing a 0x10 plane")) << log.text();
    EXPECT_EQ(stack_plane_new(10, 0), nullptr);
    EXPECT_TRUE(log.has_message("stack: refusing a 10x0 plane"));
    STACK_PLANE *p = stack_plane_new(3, 2);
    ASSERT_NE(p, nullptr);
    // The planes have to start at zero so that sums can be added into them without clearing them
    // first.
    for (int i = 0; i < 6; i++) EXPECT_EQ(p->v[i], 0.0f);
    stack_plane_free(&p);
    EXPECT_EQ(p, nullptr);
    stack_plane_free(&p);
    stack_plane_free(nullptr);
    EXPECT_EQ(stack_luma(nullptr), nullptr);
}

TEST(StackFrames, DescriptionNamesTheFrameAndIsNeutral)
{
    // The path mixes both kinds of separator, and the name starts after the last of either. It has
    // 204 characters and is cut to 127, which drops the extension, while the full path still fits.
    std::string longpath = "C:\\videos\\night/" + std::string(200, 'n') + ".ser";
    RAW_IMAGE *raw = stack_describe_frame(longpath.c_str(), 640, 480);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 640u);
    EXPECT_EQ(raw->height, 480u);
    EXPECT_EQ(raw->bayer, nullptr);
    EXPECT_EQ(std::string(raw->file_name), std::string(127, 'n'));
    EXPECT_EQ(std::string(raw->path), longpath);
    // Multipliers of 1 and an identity matrix with an empty fourth column leave the colours as
    // they are.
    for (int c = 0; c < 4; c++) EXPECT_EQ(raw->cam_mul[c], 1.0f);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_EQ(raw->rgb_cam[r][c], r == c ? 1.0f : 0.0f);
    raw_image_free(&raw);
    raw = stack_describe_frame("a\\b\\clip.avi", 1, 1);
    EXPECT_STREQ(raw->file_name, "clip.avi");
    raw_image_free(&raw);
    std::string huge(1500, 'p');
    raw = stack_describe_frame(huge.c_str(), 2, 2);
    // A path that is too long is cut to 1023 characters and still ends properly, or strlen would
    // run on.
    EXPECT_EQ(strlen(raw->path), 1023u);
    raw_image_free(&raw);
    EXPECT_EQ(stack_describe_frame(nullptr, 1, 1), nullptr);
}

// Works in the program's real lens profile folder, as found through lens_profile_path(), and
// empties it before and after each test. A profile left by one test would otherwise change the
// frames of the next.
class StackDevignette : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(allegro());
        char path[LENS_PATH_SIZE];
        // The name is only a means to learn the folder: no profile called x is ever saved.
        ASSERT_EQ(lens_profile_path("x", path), 0);
        folder = std::filesystem::path(path).parent_path().string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string folder;

    /* A profile for the DNG writer's lens with the given vignetting. */
    void save_profile(float a)
    {
        // Sets up the whole structure before the few fields below are filled in, so that the other
        // corrections do not hold leftover values.
        LENS_PROFILE p;
        lens_profile_init(&p);
        snprintf(p.name, sizeof p.name, "Test lens");
        // This text ties the profile to a frame: the last test puts the same one into raw.lens.
        snprintf(p.lens, sizeof p.lens, "Test Lens 50mm");
        p.correction.vignetting[0] = a;
        ASSERT_EQ(lens_profile_save(&p), 0);
    }
    /* Frame 0 of a file-list source over one DNG. */
    PIPE_IMAGE *read_dng(int devignette)
    {
        TEST_DNG desc;
        desc.width = 96;
        desc.height = 64;
        std::string dng = dir() + "/vignetted.dng";
        EXPECT_TRUE(test_dng_write(dng, desc));
        char *list[1] = {(char *)dng.c_str()};
        STACK_SOURCE *src = stack_source_files(list, 1, 0);
        stack_source_set_devignette(src, devignette);
        PIPE_IMAGE *img = nullptr;
        EXPECT_EQ(stack_source_read(src, 0, &img), 0);
        stack_source_free(&src);
        return img;
    }
};

TEST_F(StackDevignette, WithoutAProfileNothingChanges)
{
    PIPE_IMAGE *off = read_dng(0), *on = read_dng(1);
    ASSERT_NE(off, nullptr);
    EXPECT_TRUE(stk::same_pixels(off, on));
    // Here a profile is found for the lens but its vignetting is zero, a different route to the
    // same unchanged pixels.
    save_profile(0.0f); /* a profile without vignetting */
    PIPE_IMAGE *flat = read_dng(1);
    EXPECT_TRUE(stk::same_pixels(off, flat));
    pipe_image_free(&off);
    pipe_image_free(&on);
    pipe_image_free(&flat);
}

TEST_F(StackDevignette, AProfileLiftsTheCornersOfImageAndMosaic)
{
    PIPE_IMAGE *off = read_dng(0);
    save_profile(-0.3f);
    PIPE_IMAGE *on = read_dng(1);
    ASSERT_NE(off, nullptr);
    ASSERT_NE(on, nullptr);
    const uint32_t W = off->width, H = off->height;
    // Looks at green only. The cast keeps the index from being worked out in 32 bits.
    auto px = [&](const PIPE_IMAGE *i, uint32_t x, uint32_t y) { return i->rgb[((size_t)y * W + x) * 3 + 1]; };
    EXPECT_NEAR(px(on, W / 2, H / 2), px(off, W / 2, H / 2), 2e-3f * px(off, W / 2, H / 2)) << "centre kept";
    // Tests the size of the change, more than a twentieth of the old value, and not its direction.
    EXPECT_GT(fabsf(px(on, 1, 1) - px(off, 1, 1)), 0.05f * px(off, 1, 1)) << "corner corrected";

    /* The sensor plane route, and the frames it leaves alone. */
    RAW_IMAGE raw;
    // Fields that are not set below must read as zero or as empty text, and developed in
    // particular must start at 0.
    memset(&raw, 0, sizeof(raw));
    raw.width = 8;
    raw.height = 6;
    strcpy(raw.make, "Veltrano");
    strcpy(raw.model, "Test Body");
    strcpy(raw.lens, "Test Lens 50mm");
    raw.focal_length = 50;
    raw.aperture = 2.8f;
    std::vector<float> mosaic(48, 0.5f);
    // With no image the correction works on the mosaic in place and returns 1 to say that it
    // changed something.
    EXPECT_EQ(stack_devignette(nullptr, mosaic.data(), &raw), 1);
    // Index 3 * 8 + 4 is row 3, column 4 of the 8 x 6 plane, right beside the centre. Comparing
    // the two changes avoids relying on exact gains.
    EXPECT_GT(fabsf(mosaic[0] - 0.5f), 4 * fabsf(mosaic[3 * 8 + 4] - 0.5f)) << "the corner more than the centre";
    raw.developed = 1;
    // A fresh plane, since the first one has already been corrected. A frame marked as developed
    // is left alone and the call returns 0.
    std::vector<float> again(48, 0.5f);
    EXPECT_EQ(stack_devignette(nullptr, again.data(), &raw), 0);
    EXPECT_EQ(again[0], 0.5f);
    // Without a RAW_IMAGE there is no lens to look up, so the image stays as it is.
    EXPECT_EQ(stack_devignette(on, nullptr, nullptr), 0);
    pipe_image_free(&off);
    pipe_image_free(&on);
}
