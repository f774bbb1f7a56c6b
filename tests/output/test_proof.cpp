/* The soft proof: the table's interpolation against Little CMS's own
 * transform, the gamut warning against a small-gamut "paper" profile made
 * here with Little CMS, the black point switch, and the messages of
 * profiles that cannot be used. */
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "export/export.h"
#include "output/output.h"
#include "test_support.h"

namespace {

// Lets a unique_ptr close a proof when a test ends or an ASSERT returns early. proof_close takes
// the address of a pointer, so it is given the address of the local copy.
struct ProofCloser {
    void operator()(PROOF *p) const { proof_close(&p); }
};
using ProofPtr = std::unique_ptr<PROOF, ProofCloser>;

/* An RGB matrix-shaper profile of the given primaries (white D65), a gamma
 * and a black lifted to `black` (Y = black + (1 - black) x^gamma), with a
 * description or none, saved as a file. "" when it cannot be made. */
std::string save_rgb_profile(const std::string &path, const double primaries[6], double gamma,
                             const char *description, double black = 0.0)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    // The numbers are x, y pairs for red, green and blue.
    cmsCIExyYTRIPLE p = {
        {primaries[0], primaries[1], 1}, {primaries[2], primaries[3], 1}, {primaries[4], primaries[5], 1}};
    // Little CMS's parametric type 5 is Y = (aX + b)^g + e from X = d upwards. With a = (1 -
    // black)^(1/gamma), white gives (1 - black) + black = 1 and X = 0 gives black. For black 0.08
    // and gamma 2.2, a is about 0.963. As d is 0, the linear part is never used.
    const double params[7] = {gamma, pow(1.0 - black, 1.0 / gamma), 0.0, 0.0, 0.0, black, 0.0};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(NULL, 5, params);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &p, curves);
    // The profile holds its own copies of the curve, so the one shared by all three channels is
    // freed once, whether or not the profile was made.
    cmsFreeToneCurve(curve);
    if (!profile) return "";
    if (description) {
        cmsMLU *mlu = cmsMLUalloc(NULL, 1);
        cmsMLUsetASCII(mlu, "en", "US", description);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    } else {
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, NULL); /* removes it */
    }
    bool ok = cmsSaveProfileToFile(profile, path.c_str());
    cmsCloseProfile(profile);
    return ok ? path : "";
}

// These primaries lie well inside the sRGB triangle, so saturated sRGB colours fall outside the
// paper while greys and muted tones fit.
const double small_gamut[6] = {0.45, 0.33, 0.31, 0.43, 0.22, 0.21};

// Copies the profile into a vector and frees the allocated bytes. On failure the vector is empty,
// and free accepts the NULL that bytes started with.
std::vector<unsigned char> profile_bytes(int space)
{
    unsigned char *bytes = NULL;
    size_t size = 0;
    std::vector<unsigned char> out;
    if (export_gamut_icc(space, &bytes, &size) == 0) out.assign(bytes, bytes + size);
    free(bytes);
    return out;
}

// Takes over the profile and closes it, so callers can pass a freshly created one directly. The
// result is empty when saving fails.
std::vector<unsigned char> saved_bytes(cmsHPROFILE profile)
{
    cmsUInt32Number size = 0;
    std::vector<unsigned char> out;
    // The first call, without a buffer, only reports the size needed; the second writes the bytes.
    if (cmsSaveProfileToMem(profile, NULL, &size) && size > 0) {
        out.resize(size);
        if (!cmsSaveProfileToMem(profile, out.data(), &size)) out.clear();
    }
    cmsCloseProfile(profile);
    return out;
}

/* 65536 colours of a fixed seed as four-byte pixels, the fourth byte i. */
std::vector<unsigned char> random_pixels()
{
    // The standard fixes this generator's output for a given seed, so a failure repeats with the
    // same colours.
    std::mt19937 gen(19);
    std::vector<unsigned char> px(65536 * 4);
    for (size_t i = 0; i < 65536; i++) {
        uint32_t v = gen();
        px[4 * i] = (unsigned char)v, px[4 * i + 1] = (unsigned char)(v >> 8), px[4 * i + 2] = (unsigned char)(v >> 16);
        // Only the low byte of i is kept, so it counts 0 to 255 over and over. A fourth byte that
        // was moved or overwritten is then easy to spot.
        px[4 * i + 3] = (unsigned char)i;
    }
    return px;
}

// The black point switch is shared by the whole process, so it is put back to 0 both before and
// after each test.
class Proof : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_make_dir("proof");
        proof_set_black_point(0);
    }
    void TearDown() override { proof_set_black_point(0); }

    std::string dir;
    char message[256] = "";
};

TEST_F(Proof, NodesAndWeightsOfTheTable)
{
    /* a hand-made table whose red axis steps from 0 to 255 between nodes 16
     * and 17 and reads 200 at node 32: the results show node and weight */
    PROOF p = {};
    // Three bytes per node with red running fastest, then green, then blue. Every green and blue
    // row is filled alike, so only the red input affects the result.
    std::vector<unsigned char> lut(PROOF_LUT_BYTES, 0);
    for (int b = 0; b < PROOF_GRID; b++)
        for (int g = 0; g < PROOF_GRID; g++) {
            unsigned char *row = lut.data() + (size_t)(b * PROOF_GRID + g) * PROOF_GRID * 3;
            for (int r = 17; r < PROOF_GRID; r++) row[r * 3] = 255;
            // Overwrites the last node after the loop, so the step from node 31 to 32 runs
            // downwards, from 255 to 200.
            row[32 * 3] = 200;
        }
    p.lut = lut.data();
    // An input v sits at p = v x 8192 / 255 rounded down; p / 256 is the node and the remainder
    // the weight. For 254, p is 8159, which is node 31 and weight 223, so 255 - 55 x 223 / 256
    // gives 207. 255 would land on node 32, which has no neighbour above, so it is taken as node
    // 31 with full weight.
    const struct {
        unsigned char in, out;
    } rows[] = {
        {128, 16},  /* p = 4112: node 16, weight 16; 255 x 16 / 256 */
        {127, 0},   /* p = 4079: node 15 */
        {135, 239}, /* p = 4336: node 16, weight 240 */
        {136, 255}, /* p = 4369: node 17 */
        {254, 207}, /* p = 8159: node 31, weight 223 toward 200 */
        {255, 200}, /* node 31 with weight 256: node 32 itself */
        {0, 0},
    };
    const int n = sizeof rows / sizeof rows[0];
    std::vector<unsigned char> px;
    // The fourth byte gets a marker value to show that proof_apply leaves it alone.
    for (const auto &r : rows) px.insert(px.end(), {r.in, 0, 0, 0xA5});
    proof_apply(&p, px.data(), n, 1, (ptrdiff_t)px.size());
    for (int i = 0; i < n; i++) {
        EXPECT_EQ(px[4 * i], rows[i].out) << (int)rows[i].in;
        EXPECT_EQ(px[4 * i + 3], 0xA5);
    }
}

TEST_F(Proof, TableIsWithinOneOfLittleCmsOverManyColours)
{
    std::vector<unsigned char> monitor = profile_bytes(2); /* Display P3 */
    ASSERT_FALSE(monitor.empty());
    // Without a proof profile the table goes straight from sRGB to the monitor, which is what the
    // reference transform below does too.
    ProofPtr proof(proof_open_display(NULL, monitor.data(), monitor.size(), 0, 0, message, sizeof message));
    ASSERT_TRUE(proof) << message;
    EXPECT_STREQ(message, "");
    EXPECT_STREQ(proof_description(proof.get()), "Display P3");
    EXPECT_EQ(proof->gamut_bits, nullptr);

    std::vector<unsigned char> px = random_pixels(), in(65536 * 3), want(65536 * 3);
    for (size_t i = 0; i < 65536; i++) memcpy(&in[3 * i], &px[4 * i], 3);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE p3 = cmsOpenProfileFromMem(monitor.data(), (cmsUInt32Number)monitor.size());
    // The reference converts every pixel directly, without a table, from the same monitor bytes.
    // Any difference is therefore the error of the table and its interpolation.
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, p3, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_TRUE(t);
    cmsDoTransform(t, in.data(), want.data(), 65536);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    cmsCloseProfile(p3);

    /* rows of 256 pixels with a gap between rows: the stride is honoured */
    const int stride = 256 * 4 + 12;
    // The filler stays behind in the gaps, where a write past the end of a row would change it.
    std::vector<unsigned char> image(256 * stride, 0x77);
    for (int y = 0; y < 256; y++) memcpy(&image[y * stride], &px[y * 256 * 4], 256 * 4);
    proof_apply(proof.get(), image.data(), 256, 256, stride);
    int worst = 0;
    for (int y = 0; y < 256; y++) {
        for (int x = 0; x < 256; x++) {
            // The index into the tightly packed reference; the image itself is addressed through
            // the stride.
            size_t i = (size_t)y * 256 + x;
            for (int c = 0; c < 3; c++) worst = std::max(worst, abs(image[y * stride + 4 * x + c] - want[3 * i + c]));
            ASSERT_EQ(image[y * stride + 4 * x + 3], (unsigned char)i);
        }
        for (int k = 0; k < 12; k++) ASSERT_EQ(image[y * stride + 256 * 4 + k], 0x77);
    }
    EXPECT_LE(worst, 1);
}

TEST_F(Proof, EightAtATimeGivesTheSameBytesAsPixelByPixel)
{
    std::string paper = save_rgb_profile(dir + "/paper.icc", small_gamut, 2.2, "Paper");
    // The warning is switched on so that the second proof also runs the path that paints pixels.
    ProofPtr warn(proof_open_file(paper.c_str(), PROOF_INTENT_RELATIVE, 1, message, sizeof message));
    ASSERT_TRUE(warn) << message;
    /* a table of noise shows any difference in the corners' weights */
    PROOF noise = {};
    std::vector<unsigned char> lut(PROOF_LUT_BYTES);
    std::mt19937 gen(23);
    for (auto &b : lut) b = (unsigned char)gen();
    noise.lut = lut.data();
    std::vector<unsigned char> px = random_pixels();
    // Sixty-four equal pixels fill whole groups of eight, so the upper edge of the table is
    // reached in every lane at once. The black run after them does the same for the lower edge.
    for (int i = 0; i < 64; i++) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 255; /* the table's last node */
    for (int i = 64; i < 128; i++) px[4 * i] = px[4 * i + 1] = px[4 * i + 2] = 0;
    for (const PROOF *p : {(const PROOF *)&noise, (const PROOF *)warn.get()}) {
        // 251 is 31 x 8 + 3, so three pixels per row are left over. The stride stays at 256
        // pixels, and the five beyond the width must be the same in both copies.
        for (int width : {256, 251}) { /* a width that is not a multiple of eight leaves a tail */
            std::vector<unsigned char> a = px, b = px;
            _proof_use_simd(1);
            proof_apply(p, a.data(), width, 256, 256 * 4);
            _proof_use_simd(0);
            proof_apply(p, b.data(), width, 256, 256 * 4);
            // The choice holds for the whole process, so it is set back to 1 for whatever runs
            // next.
            _proof_use_simd(1);
            EXPECT_TRUE(a == b) << "width " << width << (p == &noise ? " noise table" : " gamut warning");
            // Two calls that did nothing would also agree, so the result must differ from the
            // input as well.
            EXPECT_FALSE(a == px);
        }
    }
}

TEST_F(Proof, SrgbToSrgbKeepsWhiteAndGreys)
{
    std::vector<unsigned char> monitor = profile_bytes(0);
    // An empty proof path counts as none, just like NULL, and the requested warning is then
    // ignored.
    ProofPtr proof(proof_open_display("", monitor.data(), monitor.size(), 1, 1, message, sizeof message));
    ASSERT_TRUE(proof) << message;
    EXPECT_EQ(proof->gamut_bits, nullptr); /* no warning without a proof profile */
    unsigned char px[256 * 4];
    for (int v = 0; v < 256; v++) px[4 * v] = px[4 * v + 1] = px[4 * v + 2] = (unsigned char)v, px[4 * v + 3] = 1;
    proof_apply(proof.get(), px, 256, 1, sizeof px);
    // White has to come out exactly, while the greys may be off by one.
    EXPECT_EQ(px[255 * 4], 255);
    EXPECT_EQ(px[255 * 4 + 1], 255);
    EXPECT_EQ(px[255 * 4 + 2], 255);
    for (int v = 0; v < 256; v++) EXPECT_NEAR(px[4 * v], v, 1) << v;
}

TEST_F(Proof, GamutWarningPaintsWhatThePaperCannotHold)
{
    std::string paper = save_rgb_profile(dir + "/paper.icc", small_gamut, 2.2, "Small paper");
    ASSERT_FALSE(paper.empty());
    LogCapture log;
    ProofPtr proof(proof_open_file(paper.c_str(), PROOF_INTENT_RELATIVE, 1, message, sizeof message));
    ASSERT_TRUE(proof) << message;
    EXPECT_STREQ(proof_description(proof.get()), "Small paper");
    EXPECT_TRUE(log.has_message("view transform: Small paper, relative colorimetric, gamut warning")) << log.text();
    ASSERT_TRUE(proof->gamut_bits);

    // Red and blue lie outside the paper's gamut, the middle grey and the muted light tone inside.
    // The fourth bytes, 17 to 20, identify each pixel.
    unsigned char px[] = {255, 0, 0, 17, 0, 0, 255, 18, 128, 128, 128, 19, 200, 180, 170, 20};
    proof_apply(proof.get(), px, 4, 1, sizeof px);
    const unsigned char magenta[3] = {255, 0, 255};
    EXPECT_EQ(memcmp(px, magenta, 3), 0);
    EXPECT_EQ(memcmp(px + 4, magenta, 3), 0);
    EXPECT_NE(memcmp(px + 8, magenta, 3), 0);
    EXPECT_NE(memcmp(px + 12, magenta, 3), 0);
    // A colour that is not painted still goes through the proof, so the grey may shift a little
    // but must stay close.
    EXPECT_NEAR(px[8], 128, 3);
    // The fourth byte survives even in the pixels that are painted over.
    EXPECT_EQ(px[3], 17);
    EXPECT_EQ(px[7], 18);
    EXPECT_EQ(px[11], 19);
    EXPECT_EQ(px[15], 20);

    /* the same paper without the warning shows the red as the paper prints it */
    ProofPtr plain(proof_open_file(paper.c_str(), PROOF_INTENT_PERCEPTUAL, 0, message, sizeof message));
    ASSERT_TRUE(plain) << message;
    EXPECT_EQ(plain->gamut_bits, nullptr);
    unsigned char red[4] = {255, 0, 0, 0};
    proof_apply(plain.get(), red, 1, 1, 4);
    EXPECT_NE(memcmp(red, magenta, 3), 0);
    EXPECT_GT(red[1], 40); /* desaturated: the paper's red is far from sRGB's */
}

TEST_F(Proof, MessagesOfProfilesThatCannotBeUsed)
{
    // The message cuts the file name to 100 characters, so it shows neither all 150 letters nor
    // the extension.
    std::string long_name(150, 'n');
    std::string not_icc = dir + "/" + long_name + ".icc";
    ASSERT_TRUE(test_write_file(not_icc, "this is not a colour profile"));
    std::string paper = save_rgb_profile(dir + "/paper.icc", small_gamut, 2.2, "Paper");
    // An ink-limiting link is a quick way to get a valid CMYK profile without a file; it is
    // readable, but not RGB.
    std::vector<unsigned char> cmyk = saved_bytes(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300));
    ASSERT_FALSE(cmyk.empty());
    cmsToneCurve *gamma = cmsBuildGamma(NULL, 2.2);
    // The grey profile is valid as well, so this case too tests the colour space and not damaged
    // data. The curve is freed only after the bytes are saved.
    std::vector<unsigned char> grey = saved_bytes(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
    cmsFreeToneCurve(gamma);
    ASSERT_FALSE(grey.empty());
    const std::string junk = "not a profile at all";

    // The paper in the third row is usable, so the refusal there can only come from the monitor
    // profile.
    const struct {
        const char *proof;
        const void *monitor;
        size_t size;
        std::string expect;
    } rows[] = {
        {not_icc.c_str(), NULL, 0, std::string(100, 'n') + " is not an ICC profile this can read"},
        {"/no/such/file.icc", NULL, 0, "file.icc is not an ICC profile this can read"},
        {paper.c_str(), cmyk.data(), cmyk.size(), "the monitor profile is not an RGB ICC profile this can read"},
        {NULL, grey.data(), grey.size(), "the monitor profile is not an RGB ICC profile this can read"},
        {NULL, junk.data(), junk.size(), "the monitor profile is not an RGB ICC profile this can read"},
        {NULL, NULL, 0, "no proof profile is set"},
        {"", NULL, 0, "no proof profile is set"},
    };
    for (const auto &r : rows) {
        // Old text in the buffer shows that each failure writes its own message.
        strcpy(message, "stale");
        PROOF *p = proof_open_display(r.proof, r.monitor, r.size, 0, 1, message, sizeof message);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(message, r.expect);
        // The pointer is NULL when all is well, which proof_close accepts; should a proof open
        // after all, it is released here.
        proof_close(&p);
    }
    EXPECT_EQ(proof_open_file(NULL, 0, 0, NULL, 0), nullptr); /* no buffer: no message, no crash */
    // Eight bytes hold seven characters and the terminator, so the message is cut and still ends
    // properly.
    char tiny[8];
    EXPECT_EQ(proof_open_file(NULL, 0, 0, tiny, sizeof tiny), nullptr);
    EXPECT_STREQ(tiny, "no proo");
}

TEST_F(Proof, DescriptionsWhenTheProfilesHaveNone)
{
    std::string paper = save_rgb_profile(dir + "/nameless.icc", small_gamut, 2.2, NULL);
    ASSERT_FALSE(paper.empty());
    ProofPtr proof(proof_open_file(paper.c_str(), 0, 0, message, sizeof message));
    ASSERT_TRUE(proof) << message;
    // Without a description the file name stands in, with its folder left off.
    EXPECT_STREQ(proof_description(proof.get()), "nameless.icc");

    std::string monitor_file = save_rgb_profile(dir + "/monitor.icc", small_gamut, 2.2, NULL);
    // The monitor profile is passed as bytes and so has no file name to fall back on; a fixed
    // phrase is used instead.
    std::string bytes = test_read_file(monitor_file);
    LogCapture log;
    ProofPtr view(proof_open_display(NULL, bytes.data(), bytes.size(), 0, 0, message, sizeof message));
    ASSERT_TRUE(view) << message;
    EXPECT_STREQ(proof_description(view.get()), "the monitor's profile");
    EXPECT_TRUE(log.has_message("view transform: the monitor's profile, to the monitor's profile")) << log.text();
    // No proof gives an empty string, never NULL, so callers can print the result directly.
    EXPECT_STREQ(proof_description(NULL), "");
}

TEST_F(Proof, BlackPointSwitchChangesOnlyLaterProofs)
{
    // The black is lifted to 0.08 of white, because with a true black the switch would have next
    // to nothing to compensate.
    std::string paper = save_rgb_profile(dir + "/grey-black.icc", small_gamut, 2.2, "Matte", 0.08);
    ASSERT_FALSE(paper.empty());
    ProofPtr off(proof_open_file(paper.c_str(), PROOF_INTENT_RELATIVE, 0, message, sizeof message));
    ASSERT_TRUE(off) << message;
    // A copy of the table, to show later that moving the switch does not touch a proof that is
    // already open.
    std::vector<unsigned char> before(off->lut, off->lut + PROOF_LUT_BYTES);
    proof_set_black_point(1);
    ProofPtr on(proof_open_file(paper.c_str(), PROOF_INTENT_RELATIVE, 0, message, sizeof message));
    ASSERT_TRUE(on) << message;
    // The switch is read when a proof is opened, so "on" keeps its compensation while the next one
    // is built without it.
    proof_set_black_point(0);
    ProofPtr again(proof_open_file(paper.c_str(), PROOF_INTENT_RELATIVE, 0, message, sizeof message));
    ASSERT_TRUE(again) << message;

    EXPECT_EQ(memcmp(off->lut, before.data(), PROOF_LUT_BYTES), 0);
    EXPECT_EQ(memcmp(again->lut, before.data(), PROOF_LUT_BYTES), 0);
    EXPECT_NE(memcmp(on->lut, before.data(), PROOF_LUT_BYTES), 0);
    /* both show the paper's lifted black; compensation maps the blacks onto
     * each other, so the dark greys between come out lighter */
    EXPECT_GT(off->lut[0], 40);
    // With 33 nodes per axis a step is about 8, so node 4 stands for 4 x 255 / 32, about 32. The
    // offset is ((4 x 33 + 4) x 33 + 4) x 3 = 13476, the red byte of that node.
    const size_t dark = ((4 * PROOF_GRID + 4) * PROOF_GRID + 4) * 3; /* the grey node (4, 4, 4), value 32 */
    EXPECT_GT(on->lut[dark], off->lut[dark]) << (int)on->lut[dark] << " " << (int)off->lut[dark];
}

TEST_F(Proof, NothingHappensWithoutAProofOrPixels)
{
    unsigned char px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const unsigned char same[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    proof_apply(NULL, px, 2, 1, 8);
    PROOF empty = {};
    proof_apply(&empty, px, 2, 1, 8);
    std::vector<unsigned char> lut(PROOF_LUT_BYTES, 0);
    PROOF zero = {};
    // An all-zero table would turn the pixels black, so a call that ran in spite of its arguments
    // would show.
    zero.lut = lut.data();
    proof_apply(&zero, px, 0, 1, 8);
    // A negative height counts as no rows, and the NULL pixels below must be noticed before
    // anything is read.
    proof_apply(&zero, px, 2, -1, 8);
    proof_apply(&zero, NULL, 2, 1, 8);
    EXPECT_EQ(memcmp(px, same, 8), 0);
    PROOF *none = NULL;
    // Both a pointer that holds NULL and a NULL argument are accepted, so callers can close
    // without checking first.
    proof_close(&none);
    proof_close(NULL);
    EXPECT_EQ(proof_available(), 1);
}

} // namespace
