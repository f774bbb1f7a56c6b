/* Wide-gamut ICC profiles made in the test with Little CMS, as phones and
 * cameras embed them (Display P3: the P3 primaries, D65 and the sRGB tone
 * curve; Adobe RGB (1998): its primaries, D65 and a gamma of 563/256), and
 * their embedding into a JPEG (an APP2 ICC_PROFILE segment after SOI), a
 * PNG (an iCCP chunk after IHDR) or a WebP (an ICCP chunk) written before.
 * Header-only. */
#ifndef VELT_WIDE_GAMUT_H
#define VELT_WIDE_GAMUT_H

#include <lcms2.h>
#include <string>

#include "image_builder.h"
#include "test_support.h"

/* The bytes of the profile named "Display P3" or "Adobe RGB (1998)"; ""
 * for any other name. */
inline std::string wide_gamut_profile(const std::string &name)
{
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries;
    cmsToneCurve *curve = NULL;
    if (name == "Display P3") {
        primaries = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
        curve = cmsBuildParametricToneCurve(NULL, 4, srgb);
    } else if (name == "Adobe RGB (1998)") {
        primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        curve = cmsBuildGamma(NULL, 563.0 / 256);
    } else {
        return "";
    }
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return "";
    cmsMLU *mlu = cmsMLUalloc(NULL, 1);
    cmsMLUsetASCII(mlu, "en", "US", name.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, NULL, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, &bytes[0], &size);
    cmsCloseProfile(profile);
    return bytes;
}

/* The canvas of a simple WebP's one picture chunk ("VP8L" lossless or
 * "VP8 " lossy, its header at data), minus one a side as VP8X stores it;
 * false for any other chunk. */
inline bool wide_gamut_webp_canvas(const std::string &fourcc, const unsigned char *data, size_t size, uint32_t *w1,
                                   uint32_t *h1)
{
    if (fourcc == "VP8L" && size >= 5 && data[0] == 0x2f) {
        const uint32_t bits = data[1] | data[2] << 8 | data[3] << 16 | (uint32_t)data[4] << 24;
        *w1 = bits & 0x3fff;
        *h1 = (bits >> 14) & 0x3fff;
        return true;
    }
    if (fourcc == "VP8 " && size >= 10 && data[3] == 0x9d && data[4] == 0x01 && data[5] == 0x2a) {
        *w1 = (uint32_t)((data[6] | data[7] << 8) & 0x3fff) - 1;
        *h1 = (uint32_t)((data[8] | data[9] << 8) & 0x3fff) - 1;
        return true;
    }
    return false;
}

/* Puts the profile into the JPEG, PNG or simple WebP at path (by its
 * first bytes; a WebP becomes an extended one: a VP8X chunk saying so, an
 * ICCP chunk, then its picture); true when the file was rewritten. */
inline bool wide_gamut_embed(const std::string &path, const std::string &icc)
{
    const std::string file = test_read_file(path);
    if (icc.empty() || file.size() < 33) return false;
    if (file.compare(0, 4, "RIFF") == 0 && file.compare(8, 4, "WEBP") == 0) {
        uint32_t w1 = 0, h1 = 0;
        if (!wide_gamut_webp_canvas(file.substr(12, 4), (const unsigned char *)file.data() + 20, file.size() - 20, &w1,
                                    &h1))
            return false;
        std::string vp8x(10, '\0');
        vp8x[0] = 0x20; /* an ICC profile follows */
        for (int i = 0; i < 3; i++) {
            vp8x[4 + i] = (char)(w1 >> (8 * i));
            vp8x[7 + i] = (char)(h1 >> (8 * i));
        }
        return test_write_file(path, imgb::webp_file(imgb::webp_chunk("VP8X", vp8x) + imgb::webp_chunk("ICCP", icc) +
                                                      file.substr(12)));
    }
    if ((unsigned char)file[0] == 0xFF && (unsigned char)file[1] == 0xD8)
        return test_write_file(path, file.substr(0, 2) + imgb::jpeg_app2_icc(1, 1, icc) + file.substr(2));
    if (file.compare(0, 8, imgb::png_signature()) == 0 && file.compare(12, 4, "IHDR") == 0) {
        /* signature 8, IHDR 4 + 4 + 13 + 4 */
        const std::string chunk = imgb::png_chunk("iCCP", std::string("profile\0\0", 9) + imgb::zlib_compress(icc));
        return test_write_file(path, file.substr(0, 33) + chunk + file.substr(33));
    }
    return false;
}

#endif
