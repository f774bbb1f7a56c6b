/* Wide-gamut ICC profiles made in the test with Little CMS, as phones and
 * cameras embed them (Display P3: the P3 primaries, D65 and the sRGB tone
 * curve; Adobe RGB (1998): its primaries, D65 and a gamma of 563/256), and
 * their embedding into a JPEG (an APP2 ICC_PROFILE segment after SOI) or a
 * PNG (an iCCP chunk after IHDR) written before. Header-only. */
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

/* Puts the profile into the JPEG or PNG at path (by its first bytes);
 * true when the file was rewritten. */
inline bool wide_gamut_embed(const std::string &path, const std::string &icc)
{
    const std::string file = test_read_file(path);
    if (icc.empty() || file.size() < 33) return false;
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
