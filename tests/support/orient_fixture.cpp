/* Photographs stored on their side and the upright check (see
 * orient_fixture.h). */
#include "orient_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "display_test.h"

namespace {

/* ImageMagick's operation that stores the upright picture for a tag: the
 * tag's own turn undone (mirrors and diagonals undo themselves). */
std::vector<std::string> store_operation(int orientation)
{
    // Tag 6 asks the viewer for a quarter turn clockwise, so the stored file is turned a quarter
    // counter-clockwise and 400 x 600 is stored as 600 x 400. Tag 1 falls to the default and adds
    // no operation.
    switch (orientation) {
    case 2: return {"-flop"};
    case 3: return {"-rotate", "180"};
    case 4: return {"-flip"};
    case 5: return {"-transpose"};
    case 6: return {"-rotate", "-90"};
    case 7: return {"-transverse"};
    case 8: return {"-rotate", "90"};
    default: return {};
    }
}

bool tag(const std::string &path, int orientation)
{
    // The # makes exiftool take the number itself and not a printed name, and -overwrite_original
    // leaves no backup copy beside the file.
    return display_run({"exiftool", "-q", "-overwrite_original", "-Orientation#=" + std::to_string(orientation),
                        path},
                       nullptr, nullptr, 60) == 0;
}

// Gathers one colour: x and y first sum pixel centres, n counts them, and orient_check then turns
// x and y into mean positions as fractions of the width and height.
struct Mark {
    double x = 0, y = 0;
    long n = 0;
};

} // namespace

std::string orient_make_upright(const std::string &folder)
{
    // The ! forces 600 x 400 whatever the source's proportions. Drawing follows the turn, so the
    // marks are given in upright coordinates.
    const std::string out = folder + "/upright.jpg";
    /* the D90's landscape frame made small and turned to a portrait
     * 400 x 600, then the three marks, each 80 x 90 */
    const int rc = display_run({"convert", std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", "-resize",
                                "600x400!", "-rotate", "-90", "-fill", "#ff00ff", "-draw", "rectangle 0,0 79,89",
                                "-fill", "#0000ff", "-draw", "rectangle 320,0 399,89", "-fill", "#00ff00", "-draw",
                                "rectangle 0,510 79,599", "-quality", "95", out},
                               nullptr, nullptr, 60);
    return rc == 0 ? out : std::string();
}

bool orient_make_stored(const std::string &upright, const std::string &out, int orientation)
{
    std::vector<std::string> argv = {"convert", upright};
    for (const std::string &op : store_operation(orientation)) argv.push_back(op);
    argv.insert(argv.end(), {"-quality", "95", out});
    return display_run(argv, nullptr, nullptr, 60) == 0 && tag(out, orientation);
}

bool orient_make_stored_as(const std::string &upright, const std::string &out, int orientation)
{
    std::vector<std::string> argv = {"convert", upright};
    for (const std::string &op : store_operation(orientation)) argv.push_back(op);
    /* a plain RGB TIFF without a preview, as a scanner writes it */
    if (out.size() > 4 && out.compare(out.size() - 4, 4, ".tif") == 0)
        argv.insert(argv.end(), {"-strip", "-compress", "none", "-type", "TrueColor"});
    argv.push_back(out);
    // The tag is written last, since the -strip used for a TIFF would remove it.
    return display_run(argv, nullptr, nullptr, 60) == 0 && tag(out, orientation);
}

bool orient_make_every(const std::string &upright, const std::string &folder, const std::string &stem,
                       const std::string &ext, std::vector<std::string> *out)
{
    /* one exiftool for the eight files: its start is most of its time */
    std::vector<std::string> tags = {"exiftool"};
    for (int n = 1; n <= 8; n++) {
        const std::string path = folder + "/" + stem + "-" + std::to_string(n) + ext;
        std::vector<std::string> argv = {"convert", upright};
        for (const std::string &op : store_operation(n)) argv.push_back(op);
        if (ext == ".jpg")
            argv.insert(argv.end(), {"-quality", "95"});
        else if (ext == ".tif")
            argv.insert(argv.end(), {"-strip", "-compress", "none", "-type", "TrueColor"});
        argv.push_back(path);
        if (display_run(argv, nullptr, nullptr, 60) != 0) return false;
        // Separates the commands of the one exiftool run, so it stands between files and not
        // before the first. The -common_args below give their options to each command.
        if (n > 1) tags.push_back("-execute");
        tags.insert(tags.end(), {"-Orientation#=" + std::to_string(n), path});
        // Appended before any tag is written: after a false return the list can name untagged
        // files.
        out->push_back(path);
    }
    tags.insert(tags.end(), {"-common_args", "-q", "-overwrite_original"});
    return display_run(tags, nullptr, nullptr, 120) == 0;
}

std::string orient_check(const OrientPixel &pixel, int x0, int y0, int w, int h, bool corners)
{
    if (w < 8 || h < 8) return "the picture is " + std::to_string(w) + "x" + std::to_string(h);
    Mark magenta, blue, green;
    for (int y = y0; y < y0 + h; y++) {
        for (int x = x0; x < x0 + w; x++) {
            const std::array<int, 3> p = pixel(x, y);
            const int r = p[0], g = p[1], b = p[2];
            /* by the leading channels, so a develop that softens the
             * marks' saturation still finds them; the D90's scene has
             * reds but no such magenta, blue or green */
            Mark *m = nullptr;
            // The order decides where two tests hold: (160, 90, 230) passes both the magenta and
            // the blue test and counts as magenta.
            if (r > 150 && b > 150 && std::min(r, b) - g > 60)
                m = &magenta;
            else if (b > 150 && b - r > 60 && b - g > 60)
                m = &blue;
            else if (g > 150 && g - r > 60 && g - b > 60)
                m = &green;
            if (!m) continue;
            // The half makes it the pixel's centre: columns 0 to 79 average 40, not 39.5.
            // Subtracting x0 and y0 makes the place relative to the rectangle.
            m->x += x - x0 + 0.5;
            m->y += y - y0 + 0.5;
            m->n++;
        }
    }
    char line[256];
    // For 400 x 600 this is 600 pixels, against 7200 in a whole mark, so a partly recoloured mark
    // still counts. Under 400 pixels in all it is 0.
    const long least = (long)w * h / 400; /* a mark covers 3% of the picture */
    if (magenta.n < least || blue.n < least || green.n < least) {
        snprintf(line, sizeof line, "marks not found in %dx%d: magenta %ld, blue %ld, green %ld pixels", w, h, magenta.n,
                 blue.n, green.n);
        return line;
    }
    for (Mark *m : {&magenta, &blue, &green}) {
        // If a tiny picture let an empty mark through, this gives NaN, which the negated
        // comparisons below reject.
        m->x /= (double)m->n * w;
        m->y /= (double)m->n * h;
    }
    snprintf(line, sizeof line, "in %dx%d magenta at %.2f,%.2f, blue at %.2f,%.2f, green at %.2f,%.2f", w, h, magenta.x,
             magenta.y, blue.x, blue.y, green.x, green.y);
    const std::string where = line;
    /* in pixels: across is magenta to blue, down is magenta to green */
    const double ax = (blue.x - magenta.x) * w, ay = (blue.y - magenta.y) * h;
    // Back in pixels, since fractions of unequal sides cannot be compared. The upright picture
    // gives ax = 0.8 * 400 = 320 and dy = 0.85 * 600 = 510.
    const double dx = (green.x - magenta.x) * w, dy = (green.y - magenta.y) * h;
    // With ax at 320, blue may stand up to 48 pixels above or below magenta.
    if (!(ax > 0 && std::fabs(ay) < 0.15 * ax)) return "blue is not right of magenta on one level: " + where;
    if (!(dy > 0 && std::fabs(dx) < 0.15 * dy)) return "green is not under magenta on one line: " + where;
    // The upright ratio is 510 / 320, about 1.59. The same picture squeezed into a square would
    // give about 1.06 and fail here.
    if (!(dy > 1.3 * ax)) return "not a portrait: " + where;
    if (corners) {
        /* the marks' centres in the upright picture */
        const double want[3][2] = {{0.1, 0.075}, {0.9, 0.075}, {0.1, 0.925}};
        // Same order as want. Blue spans columns 320 to 399, centre 360 / 400 = 0.9; green spans
        // rows 510 to 599, centre 555 / 600 = 0.925. The slack of 0.05 is 20 pixels across and 30
        // down.
        const Mark *got[3] = {&magenta, &blue, &green};
        for (int i = 0; i < 3; i++)
            if (std::fabs(got[i]->x - want[i][0]) > 0.05 || std::fabs(got[i]->y - want[i][1]) > 0.05)
                return "a mark is out of its corner: " + where;
    }
    return "";
}

std::string orient_check_file(const std::string &path, bool corners, int *w, int *h)
{
    std::string size, pixels;
    if (display_run({"identify", "-format", "%w %h", path}, &size, nullptr, 60) != 0)
        return "identify cannot read " + path;
    int pw = 0, ph = 0;
    if (sscanf(size.c_str(), "%d %d", &pw, &ph) != 2) return "identify said " + size;
    // Set before the pixels are read, so the caller has the size even when a later step fails.
    if (w) *w = pw;
    if (h) *h = ph;
    if (display_run({"convert", path, "-depth", "8", "rgb:-"}, &pixels, nullptr, 60) != 0 ||
        pixels.size() != (size_t)pw * ph * 3)
        return "convert cannot read the pixels of " + path;
    return orient_check(
        [&](int x, int y) {
            // Rows are packed without padding, three bytes a pixel, which the length test above
            // has confirmed: 400 x 600 must give 720000 bytes.
            const unsigned char *p = (const unsigned char *)pixels.data() + ((size_t)y * pw + x) * 3;
            return std::array<int, 3>{p[0], p[1], p[2]};
        },
        0, 0, pw, ph, corners);
}
