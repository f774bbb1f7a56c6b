/* app_settings: the defaults and clamps of APP_SETTINGS (see
 * app_settings.h). No state; UI thread. */
#include "app_settings.h"

#include <cmath>
#include <cstring>

#include "download_settings.h"

// The position is the unit's number. If SETTINGS_SLIDER_UNITS grew without a name added here, the
// last entry would be NULL and slider_step_unit_name would hand it out.
static const char *const SLIDER_UNITS[SETTINGS_SLIDER_UNITS] = {"kelvin", "signed",  "stops", "fraction",
                                                                 "count",  "percent", "pixels"};

void app_settings_defaults(APP_SETTINGS *s)
{
    if (!s) return;
    // Every field not set below starts as 0 or an empty text. The wipe must come before the nested
    // defaults functions, or it would erase what they filled in.
    memset(s, 0, sizeof *s);
    s->grid_size = 35;
    s->folders = 0.14f;
    s->thumbs = 0.32f;
    s->panel = 0.78f;
    s->preserve_zoom = 1;
    s->lens_auto_new = 1;
    s->gamut_compress = 1;
    s->panel_sections = 3;
    export_sheet_defaults(&s->contact_sheet);
    export_gallery_defaults(&s->gallery);
    timelapse_settings_defaults(&s->timelapse);
    stack_options_defaults(&s->stack);
    s->theme = 9;
    s->cache_max_mb = 1024;
    s->cache_max_days = 90;
    s->cache_preview_edge = 2048;
    s->thumb_edge = 512;
    s->demosaic_view = 1;
    s->demosaic_export = 2;
    s->loupe_edge = 1280;
    s->develop_keep = 2;
    s->cache_prefill = 1;
    s->models_gpu = 1;
    s->models_log_level = 2;
    s->icc_intent_camera = 1;
    s->download_timeout = DOWNLOAD_DEFAULT_SECONDS; /* a download that never ends holds the network worker */
}

/* v within lo..hi compared unsigned (a negative v is outside), else other. */
static void hold(int32_t *v, uint32_t lo, uint32_t hi, int32_t other)
{
    // A value outside is replaced, not moved to the nearer end: a grid_size of 5 with the range
    // 10..100 becomes 35, not 10.
    if ((uint32_t)*v < lo || (uint32_t)*v > hi) *v = other;
}

static void flag(int32_t *v)
{
    *v = *v != 0;
}

/* v one of the allowed values, else other. */
static void one_of(int32_t *v, const int32_t *allowed, int count, int32_t other)
{
    // No rounding to the nearest allowed value: a thumb_edge of 1000 becomes 512, not 1024.
    for (int i = 0; i < count; i++)
        if (*v == allowed[i]) return;
    *v = other;
}

// Works on char arrays only, since sizeof on a pointer would give the pointer's size. A text that
// already ends earlier reads the same; one that fills its field without a NUL loses its last byte.
#define END_TEXT(field) ((field)[sizeof(field) - 1] = '\0')

APP_SETTINGS *app_settings_clamp(APP_SETTINGS *s)
{
    static const int32_t THUMB_EDGES[] = {256, 384, 512, 768, 1024};
    static const int32_t LOUPE_EDGES[] = {960, 1280, 1600, 1920, 2560};
    if (!s) return NULL;
    hold(&s->accel, 0, 2, 0);
    hold(&s->threads, 0, 256, 0);
    hold(&s->grid_sort, 0, 1, 0);
    hold(&s->grid_group, 0, 10, 0);
    flag(&s->grid_descending);
    flag(&s->grid_caption);
    hold(&s->grid_size, 10, 100, 35);
    // A count above the maximum falls to 0, not to the maximum, so none of the saved workspaces is
    // counted then.
    hold(&s->workspace_count, 0, WORKSPACE_SAVED_MAX, 0);
    export_sheet_clamp(&s->contact_sheet);
    export_gallery_clamp(&s->gallery);
    timelapse_settings_clamp(&s->timelapse);
    stack_options_clamp(&s->stack);
    hold(&s->theme, 0, 12, 9);
    // 0 lies within the range here and for cache_max_days, so a stored 0 is kept and not replaced
    // by the default.
    hold(&s->cache_max_mb, 0, 262144, 1024);
    hold(&s->cache_max_days, 0, 3650, 90);
    hold(&s->cache_preview_edge, 512, 8192, 2048);
    one_of(&s->thumb_edge, THUMB_EDGES, 5, 512);
    flag(&s->thumb_developed);
    hold(&s->demosaic_view, 0, 2, 1);
    hold(&s->demosaic_export, 0, 2, 2);
    one_of(&s->loupe_edge, LOUPE_EDGES, 5, 1280);
    hold(&s->develop_keep, 0, 8, 2);
    // The test is written as "not inside" because comparisons with NaN are false; "step < 0 or
    // step > 1000" would let NaN through.
    for (double &step : s->slider_steps)
        if (!(step >= 0.0 && step <= 1000.0)) step = 0.0; /* NaN too */
    flag(&s->cache_prefill);
    hold(&s->models_device, 0, 15, 0);
    hold(&s->models_threads, 0, 256, 0);
    hold(&s->models_optimise, 0, 3, 0);
    hold(&s->models_log_level, 0, 4, 2);
    flag(&s->lensfun_strict);
    hold(&s->icc_intent_embedded, 0, 3, 0);
    hold(&s->icc_intent_camera, 0, 3, 1);
    flag(&s->icc_bpc);
    flag(&s->catalog_sync_full);
    hold(&s->download_timeout, 0, 86400, 0);
    hold(&s->vsync, 0, 2, 0);
    hold(&s->io_threads, 0, 64, 0);
    END_TEXT(s->disabled_plugins);
    END_TEXT(s->last_folder);
    END_TEXT(s->import_source);
    END_TEXT(s->import_base);
    END_TEXT(s->import_backup);
    END_TEXT(s->import_pattern);
    END_TEXT(s->panel_order);
    END_TEXT(s->cache_dir);
    END_TEXT(s->external_editor);
    END_TEXT(s->dng_converter);
    END_TEXT(s->ffmpeg);
    END_TEXT(s->profile_source);
    END_TEXT(s->models_source);
    END_TEXT(s->models_backend);
    END_TEXT(s->models_library);
    END_TEXT(s->opencl_device);
    END_TEXT(s->lensfun_dir);
    END_TEXT(s->download_proxy);
    END_TEXT(s->curl_program);
    END_TEXT(s->proof_profile);
    END_TEXT(s->display_profile);
    // Goes through every slot whatever workspace_count says, so slots beyond the count end in a
    // NUL as well.
    for (WORKSPACE &w : s->workspaces) {
        END_TEXT(w.name);
        END_TEXT(w.panel_order);
    }
    return s;
}

const char *settings_accel_name(int value)
{
    return value == 1 ? "cpu" : value == 2 ? "opencl" : "auto";
}

int settings_accel_parse(const char *text)
{
    // The inverse of settings_accel_name for 0 to 2. The match is exact, so "CPU" gives 0 (auto),
    // as do NULL and unknown words.
    if (!text) return 0;
    if (!strcmp(text, "cpu")) return 1;
    if (!strcmp(text, "opencl")) return 2;
    return 0;
}

const char *slider_step_unit_name(int unit)
{
    return unit >= 0 && unit < SETTINGS_SLIDER_UNITS ? SLIDER_UNITS[unit] : "";
}
