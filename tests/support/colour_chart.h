/* A small chart of saturated sRGB colours, as a phone's or a camera's
 * finished picture holds them, beside a grey and two soft colours: solid
 * patches of 64 x 64 pixels, four across and two down (256 x 128), so that
 * a JPEG keeps each patch's middle within a level or two and a reduced
 * copy keeps it whole. Written by Allegro's image add-on (the caller has
 * started Allegro and the add-on). */
#ifndef COLOUR_CHART_H
#define COLOUR_CHART_H

#include <allegro5/allegro.h>
#include <string>

#define COLOUR_CHART_PATCH 64
#define COLOUR_CHART_ACROSS 4
#define COLOUR_CHART_DOWN 2
#define COLOUR_CHART_WIDTH (COLOUR_CHART_PATCH * COLOUR_CHART_ACROSS)
#define COLOUR_CHART_HEIGHT (COLOUR_CHART_PATCH * COLOUR_CHART_DOWN)
#define COLOUR_CHART_PATCHES (COLOUR_CHART_ACROSS * COLOUR_CHART_DOWN)

struct COLOUR_PATCH {
    const char *name;
    unsigned char r, g, b;
};

/* Row by row, left to right. */
inline const COLOUR_PATCH *colour_chart_patches()
{
    static const COLOUR_PATCH patches[COLOUR_CHART_PATCHES] = {
        {"orange", 228, 125, 6}, {"red", 229, 37, 24},   {"yellow", 255, 210, 0},  {"green", 30, 160, 60},
        {"blue", 20, 60, 200},   {"grey", 128, 128, 128}, {"skin", 224, 172, 150}, {"sky", 140, 180, 220},
    };
    return patches;
}

/* The middle of patch i as a fraction of the chart's width and height. */
inline void colour_chart_centre(int i, double *fx, double *fy)
{
    *fx = ((i % COLOUR_CHART_ACROSS) + 0.5) / COLOUR_CHART_ACROSS;
    *fy = ((i / COLOUR_CHART_ACROSS) + 0.5) / COLOUR_CHART_DOWN;
}

/* Saves the chart at path, in the kind its extension names; true when
 * written. */
inline bool colour_chart_write(const std::string &path)
{
    const int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *b = al_create_bitmap(COLOUR_CHART_WIDTH, COLOUR_CHART_HEIGHT);
    al_set_new_bitmap_flags(flags);
    al_set_new_bitmap_format(format);
    if (!b) return false;
    ALLEGRO_LOCKED_REGION *lock = al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lock) {
        al_destroy_bitmap(b);
        return false;
    }
    for (int y = 0; y < COLOUR_CHART_HEIGHT; y++)
        for (int x = 0; x < COLOUR_CHART_WIDTH; x++) {
            const COLOUR_PATCH &p =
                colour_chart_patches()[(y / COLOUR_CHART_PATCH) * COLOUR_CHART_ACROSS + x / COLOUR_CHART_PATCH];
            unsigned char *d = (unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch + x * 4;
            d[0] = p.r;
            d[1] = p.g;
            d[2] = p.b;
            d[3] = 255;
        }
    al_unlock_bitmap(b);
    const bool ok = al_save_bitmap(path.c_str(), b);
    al_destroy_bitmap(b);
    return ok;
}

#endif
