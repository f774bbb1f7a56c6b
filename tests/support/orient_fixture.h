/* Photographs stored on their side, as phones and cameras write portrait
 * frames, and the check that a picture made of one is shown upright.
 *
 * The upright picture is the shared Nikon D90 JPEG (EXIF and all) made
 * small, turned to a portrait 400 x 600 and marked in three corners:
 * magenta top left, blue top right, green bottom left. A stored file for an EXIF
 * Orientation value holds that picture turned (and mirrored) the other way
 * and carries the tag, written by exiftool: a viewer that honours the tag
 * shows the upright picture. ImageMagick does the turning; both tools run
 * through display_run (an argument vector, a time limit).
 *
 * The check finds the three marks in any picture (a bitmap, a written
 * file, a screenshot's rectangle) and says whether they stand as they do
 * in the upright picture. */
#ifndef VELT_ORIENT_FIXTURE_H
#define VELT_ORIENT_FIXTURE_H

#include <array>
#include <functional>
#include <string>
#include <vector>

/* The upright marked picture as a JPEG in folder ("upright.jpg"); "" when
 * a tool failed. */
std::string orient_make_upright(const std::string &folder);
/* The stored JPEG out for orientation (1..8) made from the upright JPEG:
 * false when a tool failed. */
bool orient_make_stored(const std::string &upright, const std::string &out, int orientation);
/* The same picture as another kind (out's extension: .png, .webp, .tif)
 * with the tag written by exiftool. */
bool orient_make_stored_as(const std::string &upright, const std::string &out, int orientation);

/* The stored files of all eight orientations of the upright JPEG, of the
 * kind ext names (".jpg", ".png", ...), as folder/<stem>-<n><ext> for n
 * 1..8, in that order, into out: as orient_make_stored and
 * orient_make_stored_as make them, tagged by one exiftool run. False when
 * a tool failed. */
bool orient_make_every(const std::string &upright, const std::string &folder, const std::string &stem,
                       const std::string &ext, std::vector<std::string> *out);

/* Reads the pixel (x, y) as R, G, B bytes. */
typedef std::function<std::array<int, 3>(int x, int y)> OrientPixel;

/* Where the marks stand in the rectangle (x, y, w, h) of a picture: ""
 * when they stand as in the upright picture (magenta left of blue on
 * one level, green under magenta on one line, that side the longer,
 * as in a portrait); else what is wrong. With corners set, each mark must
 * also lie in its own corner of the rectangle (the rectangle is the
 * picture itself). */
std::string orient_check(const OrientPixel &pixel, int x, int y, int w, int h, bool corners);

/* orient_check of an image file as ImageMagick reads it (its pixels as
 * stored, no tag honoured), with its size in *w and *h. */
std::string orient_check_file(const std::string &path, bool corners, int *w = nullptr, int *h = nullptr);

#endif
